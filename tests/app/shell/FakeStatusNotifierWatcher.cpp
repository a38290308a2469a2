/*
 * Stands in for a panel's StatusNotifierWatcher on a test's bus. Each instance joins on a numbered
 * connection, exports itself unless nameFirst is set, and takes the watcher name. Registration
 * calls get delayed replies: they are held until answerHeld, sent after a timer, or answered at
 * once. Each answer reads the current options, refusing or recording the item, and may then read
 * the item's properties. The two properties count how often they are read.
 */
#include "tests/app/shell/FakeStatusNotifierWatcher.hpp"

#include "app/shell/StatusNotifierPixmap.hpp"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTimer>

#include <utility>

namespace brindleaf::testing {

namespace {

const QString service = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString path = QStringLiteral("/StatusNotifierWatcher");

} // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const QString& address, Options initial)
    : options(initial),
      connection_(QDBusConnection::connectToBus(address, QStringLiteral("fake-watcher-%1").arg(++count_))),
      hostRegistered_(initial.hostRegistered) {
    if (!options.nameFirst) exportObject();
    takeName();
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
    connection_.unregisterService(service);
    QDBusConnection::disconnectFromBus(connection_.name());
}

void FakeStatusNotifierWatcher::exportObject() {
    // exported_ keeps registerObject's result, so a failed export can be tried again while a
    // successful one is never repeated.
    if (exported_) return;
    exported_ = connection_.registerObject(path, this,
                                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                               QDBusConnection::ExportAllSignals);
}

void FakeStatusNotifierWatcher::releaseName() { connection_.unregisterService(service); }

void FakeStatusNotifierWatcher::takeName() { connection_.registerService(service); }

void FakeStatusNotifierWatcher::answerHeld() {
    // held_ is emptied before any answer runs, so a second call sends nothing twice.
    for (const auto& answer : std::exchange(held_, {})) answer();
}

void FakeStatusNotifierWatcher::registerHost() {
    // The property turns true before the signal, so a host that reads it on hearing the signal
    // sees true.
    hostRegistered_ = true;
    emit StatusNotifierHostRegistered();
}

bool FakeStatusNotifierWatcher::isHostRegistered() const {
    ++hostQueries;
    return hostRegistered_;
}

QStringList FakeStatusNotifierWatcher::registeredItems() const {
    ++itemQueries;
    QStringList listed;
    for (const QString& item : items) listed << item + QStringLiteral("/StatusNotifierItem");
    return listed;
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& item, const QDBusMessage& message) {
    message.setDelayedReply(true);
    ++calls;
    // Options are read when the answer runs, not when the call arrived, so a test can change them
    // while answers are held or delayed.
    const auto answer = [this, item, message] {
        ++answered;
        if (options.refuseItems || options.refuseNext > 0) {
            // refuseNext only counts down while above zero. With refuseItems also set, every call
            // is still refused.
            if (options.refuseNext > 0) --options.refuseNext;
            connection_.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("no items taken")));
            return;
        }
        // A repeated registration is answered again but listed only once.
        if (!items.contains(item)) items.push_back(item);
        connection_.send(message.createReply());
        if (options.readsImages) readImage(item);
    };
    // holdAnswers wins over answerDelayMs; a delay of zero answers inside the call.
    if (options.holdAnswers)
        held_.push_back(answer);
    else if (options.answerDelayMs > 0)
        QTimer::singleShot(options.answerDelayMs, this, answer);
    else
        answer();
}

void FakeStatusNotifierWatcher::readImage(const QString& item) {
    auto call =
        QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    call << QStringLiteral("org.kde.StatusNotifierItem");
    // The item answers on the thread the test turns.
    auto* pending = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        QDBusPendingReply<QVariantMap> reply = *finished;
        if (reply.isError()) {
            readAtRegistration << QStringLiteral("unreadable");
            return;
        }
        const QVariantMap properties = reply.value();
        // The item's IconPixmap is unmarshalled as a list of pixmaps, and only its size is
        // recorded.
        const auto pixmaps =
            qdbus_cast<StatusNotifierPixmaps>(properties.value(QStringLiteral("IconPixmap")).value<QDBusArgument>());
        readAtRegistration << QStringLiteral("name='%1' pixmaps=%2")
                                  .arg(properties.value(QStringLiteral("IconName")).toString())
                                  .arg(pixmaps.size());
    });
}

} // namespace brindleaf::testing
