// The desktop's colour scheme as the settings portal tells it: read without
// waiting at start (a portal late to answer holds nothing up), then followed.
#include "app/shell/DesktopSessionMonitor.hpp"
#include "tests/app/shell/ShellTestSupport.hpp"
#include "tests/support/PrivateSessionBus.hpp"
#include "tests/support/TempDir.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace brindleaf {
namespace {

using testing::runUntil;

// The settings portal on a test's bus, answering Read late (as a portal
// that starts on the first call does) or never.
class FakeSettingsPortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Joins the test's bus on a connection of its own named "fake-portal", exports its slots at
    // the portal's object path and only then takes the portal's service name, so any caller that
    // finds the name also finds the object.
    FakeSettingsPortal(const QString& address, uint colourScheme, bool answers)
        : connection_(QDBusConnection::connectToBus(address, QStringLiteral("fake-portal"))),
          colourScheme_(colourScheme),
          answers_(answers) {
        connection_.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                   QDBusConnection::ExportAllSlots);
        connection_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    // Drops the named connection, so a later test can open another connection under the same name.
    ~FakeSettingsPortal() override { QDBusConnection::disconnectFromBus(connection_.name()); }

    // The user picks another scheme.
    void change(uint colourScheme) {
        // The stored scheme changes before the signal goes out, so a Read answered after the
        // change gives the new value as well.
        colourScheme_ = colourScheme;
        announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), colourScheme);
    }
    // Sends SettingChanged with any namespace and key and the value wrapped once as a variant; the
    // animation check uses this with a key the portal's Read would refuse.
    void announce(const QString& nameSpace, const QString& key, const QVariant& value) {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                 QStringLiteral("org.freedesktop.portal.Settings"),
                                                 QStringLiteral("SettingChanged"));
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        connection_.send(signal);
    }
    // Counts every Read call, whether or not it is ever answered; the silent-portal test waits on
    // this count.
    int reads = 0;

public slots:
    QDBusVariant Read(const QString& nameSpace, const QString& key, const QDBusMessage& message) {
        ++reads;
        // A delayed reply means the empty variant returned below is never sent; the caller gets
        // only what the connection sends later, or nothing at all when answers_ is false.
        message.setDelayedReply(true);
        if (!answers_) return {};
        // The 200 ms delay lets the test see that the monitor was built before any answer came.
        // The message is captured by value, so the reply can still be made after Read has
        // returned.
        QTimer::singleShot(200, this, [this, nameSpace, key, message] {
            if (nameSpace != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
                // Any setting other than the colour scheme gets a NotFound error reply instead of
                // a value.
                connection_.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                          QStringLiteral("no such setting")));
                return;
            }
            // The older portals wrap the value twice.
            const QVariant inner = QVariant::fromValue(QDBusVariant(colourScheme_));
            // For example, with scheme 1 the caller receives a variant holding a variant holding
            // 1, and must unwrap both layers.
            connection_.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
        });
        return {};
    }

private:
    QDBusConnection connection_;
    uint colourScheme_;
    bool answers_;
};

} // namespace

TEST(DesktopSessionMonitorTests, TheColourSchemeIsReadWithoutWaitingAndFollowedAsIsTheAnimationSetting) {
    testing::shellApplication();
    testing::PrivateSessionBus daemon;
    ASSERT_TRUE(daemon.isReady());
    const QString address = QString::fromStdString(daemon.address());
    // Scheme 1 is expected to reach the callback as dark. The change to 2 later gives light, and
    // the change to 0 gives no appearance at all.
    FakeSettingsPortal portal(address, 1, true);
    // The monitor gets a connection separate from the portal's, so its calls and the portal's
    // signals cross the bus as they would between processes.
    auto session = QDBusConnection::connectToBus(address, QStringLiteral("monitor-session"));
    std::vector<std::optional<Appearance>> heard;
    std::optional<bool> reduceMotion;
    // The GTK theme's darkness too, read on a thread of its own.
    testing::TempDir config;
    // The GTK file asks for the dark theme, so the one shade reported must be dark, independent of
    // what the portal says.
    config.write("gtk-3.0/settings.ini", "[Settings]\ngtk-application-prefer-dark-theme=1\n");
    std::vector<std::optional<Appearance>> themeShades;
    {
        // The monitor is scoped so it is destroyed before the session connection is dropped below.
        DesktopSessionMonitor monitor(
            {.animationSuspended = {},
             .reduceMotion = [&](bool reduce) { reduceMotion = reduce; },
             .colourScheme = [&](std::optional<Appearance> scheme) { heard.push_back(scheme); },
             .themeShade = [&](std::optional<Appearance> shade) { themeShades.push_back(shade); }},
            nullptr, session, config.path());
        // Made before the portal answered.
        EXPECT_TRUE(heard.empty());
        // The shade is read on another thread and arrives later, so the test waits for it instead
        // of expecting it from the constructor.
        ASSERT_TRUE(runUntil([&] { return !themeShades.empty(); })) << "the theme settings were never read";
        EXPECT_EQ(themeShades, (std::vector<std::optional<Appearance>>{Appearance::dark}));
        // The portal's answer comes about 200 ms after the Read, so the scheme is only heard after
        // the event loop has turned.
        ASSERT_TRUE(runUntil([&] { return !heard.empty(); })) << "reads: " << portal.reads;
        EXPECT_EQ(heard, (std::vector<std::optional<Appearance>>{Appearance::dark}));
        // Each change must add exactly one entry to the heard list, which is why the waits below
        // count the vector's size.
        portal.change(2);
        ASSERT_TRUE(runUntil([&] { return heard.size() == 2; }));
        EXPECT_EQ(heard.back(), Appearance::light);
        // No preference says nothing of light or dark.
        portal.change(0);
        ASSERT_TRUE(runUntil([&] { return heard.size() == 3; }));
        EXPECT_EQ(heard.back(), std::nullopt);
        // The desktop's animation setting is followed the same way.
        portal.announce(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), false);
        ASSERT_TRUE(runUntil([&] { return reduceMotion.has_value(); }));
        EXPECT_EQ(reduceMotion, true);
    }
    // This runs after the monitor has gone, so the monitor never outlives the connection it was
    // given.
    QDBusConnection::disconnectFromBus(session.name());
}

TEST(DesktopSessionMonitorTests, APortalThatNeverAnswersHoldsNothingUp) {
    testing::shellApplication();
    testing::PrivateSessionBus daemon;
    const QString address = QString::fromStdString(daemon.address());
    // This portal counts each Read but never replies, so any wait on it could only end by timeout.
    FakeSettingsPortal portal(address, 1, false);
    auto session = QDBusConnection::connectToBus(address, QStringLiteral("monitor-silent"));
    bool heard = false;
    {
        DesktopSessionMonitor monitor({.animationSuspended = {},
                                       .reduceMotion = {},
                                       .colourScheme = [&](std::optional<Appearance>) { heard = true; },
                                       .themeShade = {}},
                                      nullptr, session);
        // Asked (the constructor did not wait for it), and still nothing heard.
        ASSERT_TRUE(runUntil([&] { return portal.reads == 2; }));
        // With no answer, the colour-scheme callback is not called at all, not even with an empty
        // appearance.
        EXPECT_FALSE(heard);
    }
    QDBusConnection::disconnectFromBus(session.name());
}

} // namespace brindleaf

#include "DesktopSessionMonitorTests.moc"
