/*
 * Registers each hot key as a shortcut with the desktop portal's GlobalShortcuts interface and
 * turns the portal's signals into presses and change notices. Construction probes the portal by
 * reading the interface's version property, and a bus watcher probes again whenever the portal
 * gets a new owner. grab() and release() only record the wanted trigger; a zero-delay
 * bindChanged() then closes each outdated session and starts a new one: CreateSession, its
 * Request's Response, BindShortcuts, then a second Response that carries the bound trigger. Any
 * call error, refusal, missing Response or departure of the portal goes through becomeAbsent(),
 * which clears every binding. Activated signals are matched to a binding by session path and
 * shortcut id before reaching the press handler.
 */
#include "app/shell/PortalKeyGrabber.hpp"

#include "platform/Logger.hpp"
#include "services/HotkeyKeyTable.hpp"
#include "services/PortalShortcutTrigger.hpp"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QTimer>

#include <cctype>

namespace brindleaf {

namespace {

// A shortcut as the portal's a(sa{sv}) lists it.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// beginStructure/endStructure make QtDBus marshal the pair as one (sa{sv}) struct, the element
// type of the list sent in CreateSession's options and BindShortcuts.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// The reverse of the writer; qdbus_cast uses it to read the shortcut lists in BindShortcuts'
// results and in ShortcutsChanged.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

} // namespace brindleaf

// Q_DECLARE_METATYPE has to stand at global scope; it lets a QVariant hold the struct, so
// qDBusRegisterMetaType can register it.
Q_DECLARE_METATYPE(brindleaf::PortalShortcut)

namespace brindleaf {

namespace {

using PortalShortcutList = QList<PortalShortcut>;

// Also the prefix of each request path that watchRequest() builds.
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// Bounds of every call and of the wait for a request's Response.
constexpr int callTimeoutMs = 10000;
// The Response wait gets its own longer bound, enforced by each binding's timer; on expiry the
// reason reads "within 15 s" (15000 / 1000).
constexpr int responseTimeoutMs = 15000;

const Logger& hotkeyLog() {
    // A function-local static, so the logger is built on first use.
    static const Logger logger("Hotkey");
    return logger;
}

// The part of a request's object path that names this connection: ":1.42" is "1_42".
QString senderPart(const QString& uniqueName) {
    QString part = uniqueName;
    if (part.startsWith(QLatin1Char(':'))) part.remove(0, 1);
    part.replace(QLatin1Char('.'), QLatin1Char('_'));
    return part;
}

// A session's token: the shortcut's id and its preferred trigger, in the
// letters, digits and "_" an object path allows ("brindleaf_toggle_dashboard_CTRL_ALT_LOGO_s").
QString sessionToken(const std::string& shortcutID, const std::string& trigger) {
    // The hyphen in an id such as "toggle-dashboard" becomes "_" as well.
    std::string token = "brindleaf_" + shortcutID + "_" + trigger;
    for (auto& c : token) {
        // The cast keeps bytes above 127 from reaching isalnum as negative values, which the C
        // library does not accept; each such byte becomes "_".
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return QString::fromStdString(token);
}

// Why a call to the portal failed, in words for the journal.
std::string failureInWords(const QDBusError& error) {
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
        return "there is no desktop portal";
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownProperty:
    case QDBusError::InvalidArgs:
        return "the desktop portal offers applications no global shortcuts";
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return "the desktop portal did not answer";
    case QDBusError::Disconnected:
        return "the session bus is gone";
    case QDBusError::AccessDenied:
        return "the desktop portal refused the global shortcuts";
    default:
        return "the desktop portal failed to set up global shortcuts";
    }
}

} // namespace

PortalKeyGrabber::PortalKeyGrabber(QDBusConnection bus, std::vector<Slot> shortcuts, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), slots_(std::move(shortcuts)) {
    // Registered before any call, so shortcutList() can marshal the list and qdbus_cast can read
    // it back.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcutList>();
    if (!bus_.isConnected()) {
        // No watcher or signal is set up on this path, so the grabber stays absent for good;
        // changed() reaches no handler yet, as none can be set during construction.
        becomeAbsent("there is no session bus");
        return;
    }
    watcher_ = new QDBusServiceWatcher(QString::fromLatin1(portalService), bus_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                if (newOwner.isEmpty()) {
                    // An empty new owner means the portal left; any other owner, a restart or a
                    // first start, is probed afresh.
                    becomeAbsent("the portal left the bus");
                } else {
                    probe();
                }
            });
    // Any sender: naming the portal's service would ask the bus for its owner and wait.
    bus_.connect(QString(), portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                 SLOT(activated(QDBusMessage)));
    bus_.connect(QString(), portalPath, shortcutsInterface, QStringLiteral("ShortcutsChanged"), this,
                 SLOT(shortcutsChanged(QDBusMessage)));
    probe();
}

PortalKeyGrabber::~PortalKeyGrabber() {
    // Each Close is sent without waiting, so the desktop drops the sessions as the grabber goes.
    for (auto& [id, binding] : bindings_) closeSession(binding);
}

void PortalKeyGrabber::probe() {
    state_ = State::probing;
    // Each probe takes a number; a later probe or becomeAbsent() raises probes_, so an answer to
    // an older probe is dropped.
    const auto probe = ++probes_;
    // Asking for the interface's version starts the portal where the bus can (activation).
    auto message =
        QDBusMessage::createMethodCall(QString::fromLatin1(portalService), portalPath,
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << shortcutsInterface << QStringLiteral("version");
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(message, callTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, probe](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        if (probe != probes_ || state_ != State::probing) return;
        if (call->isError()) {
            becomeAbsent(failureInWords(call->error()));
            return;
        }
        state_ = State::present;
        // Hot keys refused meanwhile are taken again, then bound.
        changed();
        scheduleBind();
    });
}

const PortalKeyGrabber::Slot* PortalKeyGrabber::slotOf(std::uint32_t id) const {
    for (const auto& slot : slots_) {
        if (slot.id == id) return &slot;
    }
    return nullptr;
}

KeyGrabResult PortalKeyGrabber::grab(std::uint32_t id, const KeyChord& chord) {
    // While probing, a grab is still accepted: bindChanged() skips it until the probe succeeds and
    // schedules a bind itself.
    if (state_ == State::absent) return {KeyGrabResult::noPortal};
    if (!slotOf(id)) return {KeyGrabResult::noSuchKey};
    HotkeyShortcut shortcut;
    // The chord back in the stored form, for its trigger.
    auto keyCode = HotkeyKeyTable::keyCode(chord.keyName);
    if (!keyCode) return {KeyGrabResult::noSuchKey};
    shortcut.keyCode = *keyCode;
    if (chord.modifiers & keyModifierControl) shortcut.carbonModifiers |= HotkeyShortcut::controlModifier;
    if (chord.modifiers & keyModifierShift) shortcut.carbonModifiers |= HotkeyShortcut::shiftModifier;
    if (chord.modifiers & keyModifierAlt) shortcut.carbonModifiers |= HotkeyShortcut::optionModifier;
    if (chord.modifiers & keyModifierSuper) shortcut.carbonModifiers |= HotkeyShortcut::commandModifier;
    auto trigger = PortalShortcutTrigger::of(shortcut);
    if (!trigger) return {KeyGrabResult::noSuchKey};
    // operator[] creates the binding on the first grab of an id; entries are never erased, so the
    // references captured by call() stay valid.
    auto& binding = bindings_[id];
    if (!binding.timer) {
        binding.timer = new QTimer(this);
        binding.timer->setSingleShot(true);
        connect(binding.timer, &QTimer::timeout, this, [this] {
            becomeAbsent("the portal did not answer within " + std::to_string(responseTimeoutMs / 1000) + " s");
        });
    }
    // Success is returned before the portal answers; the outcome arrives through the change
    // handler.
    binding.wanted = *trigger;
    scheduleBind();
    return {};
}

void PortalKeyGrabber::release(std::uint32_t id) {
    auto it = bindings_.find(id);
    // Releasing an unknown or already released id schedules nothing.
    if (it == bindings_.end() || it->second.wanted.empty()) return;
    it->second.wanted.clear();
    scheduleBind();
}

std::optional<std::string> PortalKeyGrabber::boundTrigger(std::uint32_t id) const {
    auto it = bindings_.find(id);
    // While the session is being remade for a new trigger the answer is none, and bound stays
    // empty until BindShortcuts answers.
    if (it == bindings_.end() || it->second.wanted != it->second.sessionTrigger) return std::nullopt;
    return it->second.bound;
}

std::optional<std::string> PortalKeyGrabber::keyText(std::string_view keyName) const {
    return PortalShortcutTrigger::usKeyText(keyName);
}

bool PortalKeyGrabber::isSettled() const {
    if (state_ == State::absent) return true;
    if (state_ != State::present || bindScheduled_) return false;
    for (const auto& [id, binding] : bindings_) {
        if (binding.step != Step::none || binding.wanted != binding.sessionTrigger) return false;
    }
    return true;
}

// A release and a grab of the same key in a row (both keys registered
// together, a recording that ends) leave its session as it is.
void PortalKeyGrabber::scheduleBind() {
    // Grabs and releases in one event-loop turn share one bindChanged(); bindScheduled_ is cleared
    // before that runs, so a grab from inside the change handler schedules another.
    if (bindScheduled_) return;
    bindScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        bindScheduled_ = false;
        bindChanged();
    });
}

void PortalKeyGrabber::bindChanged() {
    // Bindings wait while not present; the probe schedules a bind once the portal answers.
    if (state_ != State::present) return;
    bool any = false;
    for (auto& [id, binding] : bindings_) {
        if (binding.wanted == binding.sessionTrigger) continue;
        any = true;
        // The old session is closed first even when the new trigger is empty, so a release simply
        // ends its session.
        closeSession(binding);
        if (!binding.wanted.empty()) bind(id, binding);
    }
    if (any) changed();
}

QVariant PortalKeyGrabber::shortcutList(std::uint32_t id, const std::string& trigger) const {
    PortalShortcutList list;
    // An unknown id yields an empty list.
    if (const auto* slot = slotOf(id)) {
        QVariantMap properties;
        properties.insert(QStringLiteral("description"), QString::fromStdString(slot->description));
        properties.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(trigger));
        list.push_back({QString::fromStdString(slot->shortcutID), properties});
    }
    return QVariant::fromValue(list);
}

void PortalKeyGrabber::call(Binding& binding, QDBusMessage message) {
    // closeSession() and becomeAbsent() raise the generation, so an error from an abandoned call
    // is ignored; a successful reply is ignored too, as the result comes in the Request's
    // Response.
    const auto generation = binding.generation;
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(message, callTimeoutMs), this);
    // The binding lives as long as this object (the map never drops an entry).
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, &binding, generation](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (generation != binding.generation || !finished->isError()) return;
                becomeAbsent(failureInWords(finished->error()));
            });
}

void PortalKeyGrabber::bind(std::uint32_t id, Binding& binding) {
    // sessionTrigger is set at once, so a second bindChanged() does not start another session for
    // the same trigger while this one is on its way.
    binding.sessionTrigger = binding.wanted;
    // tokens_ only grows, so every request gets its own handle token and thus its own request
    // path.
    const QString token = QStringLiteral("brindleaf%1").arg(++tokens_);
    watchRequest(binding, token);
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("session_handle_token"), sessionToken(slotOf(id)->shortcutID, binding.wanted));
    // The backend of KDE 5.27 registers shortcuts only from here.
    options.insert(QStringLiteral("shortcuts"), shortcutList(id, binding.wanted));
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(portalService), portalPath, shortcutsInterface,
                                                  QStringLiteral("CreateSession"));
    message << options;
    binding.step = Step::createSession;
    call(binding, message);
}

void PortalKeyGrabber::watchRequest(Binding& binding, const QString& token) {
    // Example: unique name ":1.42" and token "brindleaf3" give
    // "/org/freedesktop/portal/desktop/request/1_42/brindleaf3".
    binding.requestPath =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(senderPart(bus_.baseService()), token);
    // Before the call: the Response may come before the call's reply.
    bus_.connect(QString(), binding.requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                 QStringLiteral("Response"), this, SLOT(requestAnswered(QDBusMessage)));
    // One timer per binding: the next watchRequest() restarts it and unwatchRequest() stops it.
    binding.timer->start(responseTimeoutMs);
}

void PortalKeyGrabber::unwatchRequest(Binding& binding) {
    if (binding.timer) binding.timer->stop();
    // The timer is stopped even when no request is watched.
    if (binding.requestPath.isEmpty()) return;
    bus_.disconnect(QString(), binding.requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                    QStringLiteral("Response"), this, SLOT(requestAnswered(QDBusMessage)));
    binding.requestPath.clear();
}

void PortalKeyGrabber::closeSession(Binding& binding) {
    unwatchRequest(binding);
    // Raised before anything else is cleared, so errors of calls still in flight for the old
    // session are ignored.
    ++binding.generation;
    binding.step = Step::none;
    binding.sessionTrigger.clear();
    binding.bound.reset();
    if (binding.session.isEmpty()) return;
    // Nobody waits for the answer.
    auto message =
        QDBusMessage::createMethodCall(QString::fromLatin1(portalService), binding.session,
                                       QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close"));
    bus_.asyncCall(message, callTimeoutMs);
    binding.session.clear();
}

void PortalKeyGrabber::requestAnswered(const QDBusMessage& message) {
    // A Response carries (u response, a{sv} results); a shorter message is ignored.
    if (message.arguments().size() < 2) return;
    for (auto& [id, binding] : bindings_) {
        if (binding.requestPath.isEmpty() || message.path() != binding.requestPath) continue;
        const auto response = message.arguments().at(0).toUInt();
        const auto results = qdbus_cast<QVariantMap>(message.arguments().at(1));
        const auto step = binding.step;
        // Unwatched before handling, so sessionCreated() can watch a fresh request path on the
        // same binding.
        unwatchRequest(binding);
        binding.step = Step::none;
        if (response != 0) {
            // Any non-zero code, not only a refusal, makes the whole grabber absent, including
            // every other shortcut.
            becomeAbsent("the portal refused the shortcuts (response " + std::to_string(response) + ")");
        } else if (step == Step::createSession) {
            sessionCreated(id, binding, results);
        } else if (step == Step::bindShortcuts) {
            bindAnswered(id, binding, results);
        }
        return;
    }
}

void PortalKeyGrabber::sessionCreated(std::uint32_t id, Binding& binding, const QVariantMap& results) {
    binding.session = results.value(QStringLiteral("session_handle")).toString();
    // A success without a session handle is treated like a refusal.
    if (binding.session.isEmpty()) {
        becomeAbsent("the portal made no session");
        return;
    }
    const QString token = QStringLiteral("brindleaf%1").arg(++tokens_);
    watchRequest(binding, token);
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(portalService), portalPath, shortcutsInterface,
                                                  QStringLiteral("BindShortcuts"));
    // BindShortcuts takes (o session, a(sa{sv}) shortcuts, s parent window, a{sv} options); the
    // parent window is left empty and the shortcuts are sent again.
    message << QVariant::fromValue(QDBusObjectPath(binding.session)) << shortcutList(id, binding.sessionTrigger)
            << QString() << options;
    binding.step = Step::bindShortcuts;
    call(binding, message);
}

void PortalKeyGrabber::bindAnswered(std::uint32_t id, Binding& binding, const QVariantMap& results) {
    // bound remains empty when the results list no entry for this shortcut's id.
    takeDescription(id, binding, results.value(QStringLiteral("shortcuts")));
    if (binding.bound)
        hotkeyLog().info("hotkey.portal.bound id=" + slotOf(id)->shortcutID + " trigger=" + *binding.bound);
    // The portal works: should it go, that is news again.
    toldUnavailable_ = false;
    changed();
}

void PortalKeyGrabber::takeDescription(std::uint32_t id, Binding& binding, const QVariant& shortcuts) {
    // The list arrives wrapped as a QDBusArgument; anything else leaves bound as it was.
    if (!shortcuts.canConvert<QDBusArgument>()) return;
    const auto list = qdbus_cast<PortalShortcutList>(shortcuts.value<QDBusArgument>());
    const auto* slot = slotOf(id);
    for (const auto& entry : list) {
        if (slot && entry.id.toStdString() == slot->shortcutID) {
            binding.bound = entry.properties.value(QStringLiteral("trigger_description")).toString().toStdString();
        }
    }
}

void PortalKeyGrabber::activated(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    if (arguments.size() < 2) return;
    // Only the session path and shortcut id are read; a press counts only for a session still
    // wanted, so a released key's late signal is dropped.
    const auto session = qvariant_cast<QDBusObjectPath>(arguments.at(0)).path();
    const auto shortcutID = arguments.at(1).toString().toStdString();
    for (const auto& [id, binding] : bindings_) {
        if (binding.session.isEmpty() || binding.session != session || binding.wanted.empty()) continue;
        const auto* slot = slotOf(id);
        if (slot && slot->shortcutID == shortcutID && pressHandler_) pressHandler_(id);
    }
}

void PortalKeyGrabber::shortcutsChanged(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    if (arguments.size() < 2) return;
    const auto session = qvariant_cast<QDBusObjectPath>(arguments.at(0)).path();
    for (auto& [id, binding] : bindings_) {
        // Lets a key changed in the desktop's own settings replace bound for that binding's
        // session.
        if (binding.session.isEmpty() || binding.session != session) continue;
        takeDescription(id, binding, arguments.at(1));
        changed();
    }
}

void PortalKeyGrabber::becomeAbsent(const std::string& reason) {
    // Raising probes_ makes a probe still in flight ignore its answer.
    ++probes_;
    for (auto& [id, binding] : bindings_) {
        unwatchRequest(binding);
        ++binding.generation;
        binding.step = Step::none;
        binding.session.clear();
        binding.sessionTrigger.clear();
        binding.bound.reset();
        // Taken again when the portal is back.
        binding.wanted.clear();
    }
    // Bindings are cleared on every call, but the log line and change notice come only on the
    // change to absent.
    if (state_ == State::absent) return;
    state_ = State::absent;
    // Once, until the portal has bound a key: a portal that is not there
    // is how some desktops are, not a fault.
    if (!toldUnavailable_)
        hotkeyLog().notice("hotkey.portal.unavailable reason=" + reason + "; the hot keys do nothing here");
    // Reset only in bindAnswered(), so the notice repeats only after a key has been bound again.
    toldUnavailable_ = true;
    changed();
}

void PortalKeyGrabber::changed() {
    // Changes before a handler is set go unreported.
    if (changeHandler_) changeHandler_();
}

} // namespace brindleaf
