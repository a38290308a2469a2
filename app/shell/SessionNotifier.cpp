#include "app/shell/SessionNotifier.hpp"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace brindleaf {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

QString qstr(const std::string& text) { return QString::fromStdString(text); }

// How long the end waits for the worker to finish what it does; a check
// that takes longer (an X server or a /proc read that does not answer) is
// left to end on its own.
constexpr auto workerEndWait = std::chrono::milliseconds(250);

// How long the end waits, in all, for the server to take the closes of the
// notices still open: one that hangs holds up the end no longer.
constexpr auto endCloseBound = std::chrono::milliseconds(500);

} // namespace

// One committed snapshot, as the rules take it.
struct SessionNotifier::Worker {
    struct Snapshot {
        SessionNotificationRules::Refresh refresh;
        SessionNotificationRules::Options options;
        bool sound = false;
    };

    std::function<bool(std::int64_t pid)> isInView;
    // Touched by the worker thread only.
    SessionNotificationRules rules;

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Snapshot> pending;
    // Null once the notifier goes: a plan made after that is dropped.
    SessionNotifier* owner = nullptr;
    bool stopping = false;
    bool ended = false;
    std::atomic<std::uint64_t> applied{0};
};

SessionNotifier::SessionNotifier(QDBusConnection bus, Hooks hooks, std::function<Switches()> switches, QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      hooks_(std::move(hooks)),
      switches_(std::move(switches)),
      worker_(std::make_shared<Worker>()) {
    worker_->isInView = hooks_.isInView;
    worker_->owner = this;
    std::thread([worker = worker_] { work(worker); }).detach();
    if (!bus_.isConnected()) {
        serverFailed(QStringLiteral("no session bus"), {});
        return;
    }
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(uint, uint)));
    // A server that starts (or starts again) later is asked then.
    watcher_ = new QDBusServiceWatcher(service, bus_, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        serverMissingLogged_ = false;
        askCapabilities();
    });
    askCapabilities();
}

SessionNotifier::~SessionNotifier() {
    // The notices still on screen go with the program: their actions would
    // do nothing. Those the user closed are no longer in `shown_`; one whose
    // id has not come is left to the server.
    std::vector<QDBusPendingCall> closing;
    if (bus_.isConnected()) {
        for (const auto& [handle, shown] : shown_)
            if (shown.id) closing.push_back(closeId(shown.id, endCloseBound));
    }
    shown_.clear();
    handleOfId_.clear();
    {
        std::unique_lock lock(worker_->mutex);
        worker_->stopping = true;
        worker_->owner = nullptr;
        worker_->pending.reset();
        worker_->changed.notify_all();
        if (!worker_->changed.wait_for(lock, workerEndWait, [this] { return worker_->ended; }))
            logger_.debug("notifications.worker.left reason=check-still-running");
    }
    // Each call times out at the bound, counted from when they all went.
    int unanswered = 0;
    for (auto& call : closing) {
        call.waitForFinished();
        const auto error = call.error().type();
        if (error == QDBusError::NoReply || error == QDBusError::Timeout || error == QDBusError::TimedOut) ++unanswered;
    }
    if (unanswered > 0)
        logger_.notice("notifications.end.unanswered count=" + std::to_string(unanswered) +
                       " boundMs=" + std::to_string(endCloseBound.count()));
}

std::uint64_t SessionNotifier::snapshotsApplied() const { return worker_->applied.load(); }

void SessionNotifier::askCapabilities() {
    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        QDBusPendingReply<QStringList> reply = *finished;
        if (reply.isError()) {
            serverFailed(reply.error().name(), reply.error().message());
            return;
        }
        capabilities_ = reply.value();
        logger_.debug("notifications.server.capabilities list=" + capabilities_.join(',').toStdString());
    });
}

void SessionNotifier::serverFailed(const QString& errorName, const QString& message) {
    if (serverMissingLogged_) return;
    serverMissingLogged_ = true;
    logger_.notice("notifications.server.missing error=" + errorName.toStdString() +
                   (message.isEmpty() ? std::string() : " reason=" + message.toStdString()));
}

void SessionNotifier::snapshotCommitted(const AgentStatusSnapshot& snapshot) {
    const Switches switches = switches_ ? switches_() : Switches{};
    auto refresh = SessionNotificationRules::Refresh::of(snapshot);
    {
        std::lock_guard lock(worker_->mutex);
        worker_->pending =
            Worker::Snapshot{std::move(refresh), {switches.whenWaiting, switches.whenFinished}, switches.sound};
    }
    worker_->changed.notify_all();
}

void SessionNotifier::work(const std::shared_ptr<Worker>& worker) {
    std::unique_lock lock(worker->mutex);
    for (;;) {
        worker->changed.wait(lock, [&] { return worker->stopping || worker->pending; });
        if (worker->stopping) break;
        Worker::Snapshot snapshot = std::move(*worker->pending);
        worker->pending.reset();
        lock.unlock();
        const auto plan =
            worker->rules.step(snapshot.refresh, snapshot.options, [&worker](const AgentSession& session) {
                // A far session's process id names no process of this computer.
                return worker->isInView && session.resourceUsage && !session.machine &&
                       worker->isInView(session.resourceUsage->pid);
            });
        lock.lock();
        ++worker->applied;
        // Under the lock: the notifier is either still there (and a call
        // queued to it goes with it) or gone.
        if (!plan.isEmpty() && worker->owner) {
            SessionNotifier* owner = worker->owner;
            QMetaObject::invokeMethod(
                owner, [owner, plan, sound = snapshot.sound] { owner->send(plan, sound); }, Qt::QueuedConnection);
        }
    }
    worker->ended = true;
    worker->changed.notify_all();
}

void SessionNotifier::send(const SessionNotificationRules::Plan& plan, bool sound) {
    for (auto handle : plan.close) close(handle);
    for (const auto& notice : plan.show) show(notice, sound);
}

void SessionNotifier::show(SessionNotificationRules::Notice notice, bool sound) {
    uint replaces = 0;
    if (notice.replaces) {
        auto replaced = shown_.find(*notice.replaces);
        if (replaced != shown_.end() && replaced->second.id) {
            replaces = replaced->second.id;
            handleOfId_.erase(replaces);
            shown_.erase(replaced);
        } else if (replaced != shown_.end()) {
            // The server has not said its id yet: this one goes beside it,
            // and it is closed once its id comes.
            replaced->second.closeOnceKnown = true;
        }
    }
    const bool markup = capabilities_.contains(QStringLiteral("body-markup"));
    QString body = qstr(notice.body);
    if (markup) body = body.toHtmlEscaped();
    QStringList actions;
    if (capabilities_.contains(QStringLiteral("actions"))) {
        actions << QStringLiteral("default") << QString::fromUtf8(notice.isGrouped() ? showAllLabel : goToSessionLabel);
        if (!notice.isGrouped()) actions << QString::fromUtf8(showAllAction) << QString::fromUtf8(showAllLabel);
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromUtf8(desktopEntry));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(1)));
    if (sound) hints.insert(QStringLiteral("sound-name"), QString::fromUtf8(soundName));

    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    call << QString::fromUtf8(appName) << replaces << QString::fromUtf8(desktopEntry) << qstr(notice.summary) << body
         << actions << hints << -1;
    const auto handle = notice.handle;
    shown_[handle] = Shown{std::move(notice), 0, false};
    auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this, handle](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        QDBusPendingReply<uint> reply = *finished;
        auto entry = shown_.find(handle);
        if (reply.isError()) {
            serverFailed(reply.error().name(), reply.error().message());
            if (entry != shown_.end()) shown_.erase(entry);
            return;
        }
        const uint id = reply.value();
        if (entry == shown_.end()) return;
        entry->second.id = id;
        handleOfId_[id] = handle;
        logger_.debug("notifications.shown id=" + std::to_string(id) + " summary=" + entry->second.notice.summary);
        if (entry->second.closeOnceKnown) {
            shown_.erase(entry);
            handleOfId_.erase(id);
            closeId(id);
        }
    });
}

void SessionNotifier::close(std::uint64_t handle) {
    auto entry = shown_.find(handle);
    if (entry == shown_.end()) return;
    if (!entry->second.id) {
        entry->second.closeOnceKnown = true;
        return;
    }
    const uint id = entry->second.id;
    handleOfId_.erase(id);
    shown_.erase(entry);
    closeId(id);
}

QDBusPendingCall SessionNotifier::closeId(uint id, std::optional<std::chrono::milliseconds> timeout) {
    auto message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    message << id;
    auto call = bus_.asyncCall(message, timeout ? static_cast<int>(timeout->count()) : -1);
    if (timeout) return call;
    // Nothing to wait for: a notification the user closed meanwhile is no fault.
    auto* watch = new QDBusPendingCallWatcher(call, this);
    connect(watch, &QDBusPendingCallWatcher::finished, watch, &QObject::deleteLater);
    return call;
}

void SessionNotifier::actionInvoked(uint id, const QString& key) {
    auto handle = handleOfId_.find(id);
    if (handle == handleOfId_.end()) return;
    auto entry = shown_.find(handle->second);
    if (entry == shown_.end()) return;
    const auto notice = entry->second.notice;
    logger_.debug("notifications.action id=" + std::to_string(id) + " key=" + key.toStdString());
    if (key == QStringLiteral("default") && !notice.isGrouped() && !notice.sessions.empty()) {
        if (hooks_.goToSession) hooks_.goToSession(notice.sessions.front());
    } else if (key == QStringLiteral("default") || key == QString::fromUtf8(showAllAction)) {
        if (hooks_.openDashboard) hooks_.openDashboard();
    }
}

void SessionNotifier::notificationClosed(uint id, uint) {
    auto handle = handleOfId_.find(id);
    if (handle == handleOfId_.end()) return;
    shown_.erase(handle->second);
    handleOfId_.erase(handle);
}

} // namespace brindleaf
