// A session without the portal's global shortcuts, as sway's is: the hot keys
// are off, and the journal says why once, in words, as a notice.
#include "app/shell/PortalKeyGrabber.hpp"
#include "platform/Logger.hpp"
#include "platform/MemoryLogSink.hpp"
#include "tests/app/shell/ShellTestSupport.hpp"
#include "tests/support/PrivateSessionBus.hpp"

#include <QDBusConnection>
#include <QObject>

#include <gtest/gtest.h>

namespace brindleaf {
namespace {

using testing::runUntil;

struct Case {
    const char* name;
    bool portalOnBus;
    std::string line;
};

TEST(PortalKeyGrabberTests, WithoutGlobalShortcutsTheJournalSaysWhyOnceInWordsAsANotice) {
    testing::shellApplication();
    const Case cases[] = {
        {"no portal", false,
         "hotkey.portal.unavailable reason=there is no desktop portal; the hot keys do nothing here"},
        // xdg-desktop-portal with backends that offer no GlobalShortcuts (sway's wlr and gtk ones).
        {"portal without them", true,
         "hotkey.portal.unavailable reason=the desktop portal offers applications no global shortcuts; the hot keys "
         "do nothing here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::PrivateSessionBus daemon;
        ASSERT_TRUE(daemon.isReady()) << "the test's bus daemon did not answer";
        const QString address = QString::fromStdString(daemon.address());
        auto portalSide = QDBusConnection::connectToBus(address, QStringLiteral("portal-side"));
        QObject desktop;
        // With portalOnBus, the portal's service name and desktop path exist, but the exported
        // object is a bare QObject with no interfaces, so the portal offers no global shortcuts.
        if (c.portalOnBus) {
            ASSERT_TRUE(portalSide.registerService(QString::fromLatin1(PortalKeyGrabber::portalService)));
            ASSERT_TRUE(portalSide.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &desktop,
                                                  QDBusConnection::ExportAllProperties));
        }
        // The sink is in place before the grabber is built, so the one line it writes while
        // probing the portal is caught.
        auto sink = std::make_shared<MemoryLogSink>();
        Logger::setSink(sink);
        auto session = QDBusConnection::connectToBus(address, QStringLiteral("grabber-side"));
        {
            PortalKeyGrabber grabber(session, {{1, "toggle-dashboard", "Show Tray Panel"}});
            // The probe is answered over the bus, so the event loop is turned until the grabber
            // stops reporting itself available.
            ASSERT_TRUE(runUntil([&] { return !grabber.isAvailable(); })) << "the grabber never gave up on the portal";
            EXPECT_EQ(grabber.grab(1, {"AC02", keyModifierControl}).status, KeyGrabResult::noPortal);
            const auto records = sink->records();
            // Exactly one record: the reason is logged once, not once per probe or per grab.
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].message, c.line);
            EXPECT_EQ(records[0].level, LogLevel::notice);
        }
        Logger::setSink(nullptr);
        // Both connection names are reused by the next case; connectToBus with a name still open
        // would return the old connection to the previous daemon, so each one is dropped here.
        QDBusConnection::disconnectFromBus(session.name());
        QDBusConnection::disconnectFromBus(portalSide.name());
    }
}

} // namespace
} // namespace brindleaf
