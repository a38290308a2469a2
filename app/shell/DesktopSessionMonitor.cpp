/*
 * Tracks the desktop session and theme over D-Bus and passes what it learns to optional handlers.
 * The system bus's login1 manager reports sleep, and the session found for this process's PID
 * reports Active and LockedHint. These three flags fold into one suspended value that reaches
 * animationSuspended only when it differs from the last one published. The session bus's desktop
 * portal is asked once, asynchronously, for the animation and colour-scheme settings, and then
 * followed through SettingChanged; both paths end in portalSettingRead. The theme shade is read on
 * a detached thread and posted back through a shared receiver that the destructor clears.
 */
#include "app/shell/DesktopSessionMonitor.hpp"

#include "presentation/DesktopThemeShade.hpp"
#include "presentation/PanelAppearance.hpp"

#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>

#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace brindleaf {

namespace {

// Bus names, paths and setting keys shared by the constructor, the signal slots and the portal
// reads; portalSettingRead matches each value against these namespace and key pairs.
const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString interfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colourSchemeKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants, depending on its version.
QVariant unwrapped(QVariant value) {
    // Peels one layer per pass until the value is no longer a QDBusVariant, so a value wrapped
    // twice takes two passes and a bare one none.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

// Each source is optional: without a themeShade handler no thread starts, without a system bus no
// sleep or lock is tracked, and without a session bus no portal setting is read.
DesktopSessionMonitor::DesktopSessionMonitor(Handlers handlers, QObject* parent, QDBusConnection session,
                                             std::filesystem::path configHome)
    : QObject(parent), handlers_(std::move(handlers)), session_(std::move(session)) {
    if (handlers_.themeShade) readThemeShade(std::move(configHome));
    auto system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        system.connect(login1Service, QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                       SLOT(prepareForSleep(bool)));
        QDBusInterface manager(login1Service, QStringLiteral("/org/freedesktop/login1"),
                               QStringLiteral("org.freedesktop.login1.Manager"), system);
        // A blocking call, because the session path is needed to subscribe to that session's
        // property changes; if it fails, sessionPath_ stays empty and no lock or activity change
        // is heard.
        QDBusReply<QDBusObjectPath> session =
            manager.call(QStringLiteral("GetSessionByPID"), static_cast<quint32>(::getpid()));
        if (session.isValid()) {
            sessionPath_ = session.value().path();
            system.connect(login1Service, sessionPath_, QStringLiteral("org.freedesktop.DBus.Properties"),
                           QStringLiteral("PropertiesChanged"), this,
                           SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
        }
    }
    if (session_.isConnected()) {
        session_.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                         SLOT(portalSettingChanged(QDBusMessage)));
        // The SettingChanged connection is made before these reads, so a change made while a read
        // is pending still arrives as a signal.
        readPortalSetting(interfaceNamespace, animationsKey);
        readPortalSetting(appearanceNamespace, colourSchemeKey);
    }
}

DesktopSessionMonitor::~DesktopSessionMonitor() {
    // No theme read was started, so no thread can reach this object.
    if (!themeReceiver_) return;
    // A read still on its way tells no one; one already posted is dropped with this object.
    std::lock_guard lock(themeReceiver_->mutex);
    themeReceiver_->monitor = nullptr;
}

void DesktopSessionMonitor::readThemeShade(std::filesystem::path configHome) {
    // The receiver is shared with the reading thread so it outlives this object; the destructor
    // nulls its pointer instead of freeing it.
    themeReceiver_ = std::make_shared<ThemeReadReceiver>();
    themeReceiver_->monitor = this;
    // Read and copied here, on the calling thread; hasVariable keeps unset apart from empty, so
    // the reader gets null only when GTK_THEME is absent.
    const char* variable = std::getenv("GTK_THEME");
    std::string gtkTheme = variable ? variable : "";
    const bool hasVariable = variable != nullptr;
    // A settings file on a folder that hangs holds up only this thread, never the icon.
    std::thread([receiver = themeReceiver_, configHome = std::move(configHome), gtkTheme, hasVariable] {
        const auto shade =
            DesktopThemeShade::decide(DesktopThemeShade::read(configHome, hasVariable ? gtkTheme.c_str() : nullptr));
        std::lock_guard lock(receiver->mutex);
        // The check and the post happen under the receiver's lock, so the destructor cannot clear
        // the pointer between them.
        if (auto* monitor = receiver->monitor) {
            QMetaObject::invokeMethod(
                monitor,
                [monitor, shade] {
                    if (monitor->handlers_.themeShade) monitor->handlers_.themeShade(shade);
                },
                Qt::QueuedConnection);
        }
    }).detach();
}

// start is true as sleep begins and false on wake-up, so this one slot covers both edges.
void DesktopSessionMonitor::prepareForSleep(bool start) {
    sleeping_ = start;
    publishSuspension();
}

// The signal's changed-property arguments are ignored: both properties are fetched again, which
// costs two blocking Get calls per change.
void DesktopSessionMonitor::sessionPropertiesChanged(const QString&, const QVariantMap&, const QStringList&) {
    readSessionState();
}

void DesktopSessionMonitor::readSessionState() {
    QDBusInterface properties(login1Service, sessionPath_, QStringLiteral("org.freedesktop.DBus.Properties"),
                              QDBusConnection::systemBus());
    const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
    QDBusReply<QVariant> active = properties.call(QStringLiteral("Get"), sessionInterface, QStringLiteral("Active"));
    QDBusReply<QVariant> locked =
        properties.call(QStringLiteral("Get"), sessionInterface, QStringLiteral("LockedHint"));
    // An invalid reply keeps the previous flag rather than resetting it; Active false means
    // inactive true.
    if (active.isValid()) sessionInactive_ = !unwrapped(active.value()).toBool();
    if (locked.isValid()) sessionLocked_ = unwrapped(locked.value()).toBool();
    publishSuspension();
}

void DesktopSessionMonitor::portalSettingChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // SettingChanged carries namespace, key and value; a message with fewer arguments is dropped.
    if (arguments.size() < 3) return;
    portalSettingRead(arguments[0].toString(), arguments[1].toString(), unwrapped(arguments[2]));
}

void DesktopSessionMonitor::portalSettingRead(const QString& nameSpace, const QString& key, const QVariant& value) {
    if (!value.isValid()) return;
    if (nameSpace == interfaceNamespace && key == animationsKey) {
        // The setting enables animations, so its negation is the reduce-motion flag:
        // enable-animations false gives reduceMotion(true).
        if (handlers_.reduceMotion) handlers_.reduceMotion(!value.toBool());
    } else if (nameSpace == appearanceNamespace && key == colourSchemeKey) {
        bool ok = false;
        const uint scheme = value.toUInt(&ok);
        // A value that is not a number, or no colour-scheme handler, publishes nothing;
        // PanelAppearance maps the number.
        if (!ok || !handlers_.colourScheme) return;
        handlers_.colourScheme(PanelAppearance::ofColourScheme(scheme));
    }
}

void DesktopSessionMonitor::readPortalSetting(const QString& nameSpace, const QString& key) {
    auto call = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings, QStringLiteral("Read"));
    call << nameSpace << key;
    // Asked without waiting: a portal that is slow to start must not hold up
    // the launch, and one that never answers only leaves the setting unknown.
    auto* watcher = new QDBusPendingCallWatcher(session_.asyncCall(call, portalReadTimeoutMs), this);
    // The watcher is a child of this object and the lambda uses this as its context, so a reply
    // that arrives after destruction runs nothing; deleteLater frees the watcher once it has been
    // handled.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, nameSpace, key](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                QDBusPendingReply<QVariant> reply = *finished;
                // An error reply is dropped; a success goes through the same path as the change
                // signal.
                if (!reply.isError()) portalSettingRead(nameSpace, key, unwrapped(reply.value()));
            });
}

void DesktopSessionMonitor::publishSuspension() {
    // Any of sleeping, inactive or locked counts as suspended: for example, locked and then asleep
    // publishes true once, and false only after all three clear.
    const bool suspended = sleeping_ || sessionInactive_ || sessionLocked_;
    // Repeats are swallowed, so the handler sees only changes of the combined value.
    if (suspended == lastSuspended_) return;
    lastSuspended_ = suspended;
    if (handlers_.animationSuspended) handlers_.animationSuspended(suspended);
}

} // namespace brindleaf
