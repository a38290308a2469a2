// The hot keys of a Wayland session, through the real desktop portal chain
// (xdg-desktop-portal, its KDE backend and kglobalaccel) on the test's own
// bus and X server. The program is told it runs in a Wayland session while
// its windows go to the X server, where the chain's key grabs are.
#include "app/shell/PortalKeyGrabber.hpp"
#include "platform/Logger.hpp"
#include "platform/MemoryLogSink.hpp"
#include "platform/UserDefaults.hpp"
#include "services/GlobalHotkeyMonitor.hpp"
#include "services/ProviderSettingsStore.hpp"
#include "tests/app/shell/ShellTestSupport.hpp"
#include "tests/app/x11/PortalChain.hpp"
#include "tests/app/x11/TrayRig.hpp"
#include "tests/support/PrivateSessionBus.hpp"
#include "tests/support/TempDir.hpp"
#include "windows/GeneralPaneContent.hpp"
#include "windows/ShortcutRecorderModel.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace brindleaf::testing {
namespace {

const std::string popoverTitle = "Brindleaf Dashboard";
const std::string floatingTitle = "Brindleaf";

// The tray application started in a Wayland session's environment beside the portal chain.
TEST(PortalShortcutTests, TheProgramTakesItsHotKeysFromThePortal) {
    TrayRig rig;
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isReady()) << "the test's bus daemon did not answer";
    ScopedVariable busAddress("DBUS_SESSION_BUS_ADDRESS", bus.address());
    PortalChain chain(bus, rig.root() / "portal.log");
    ASSERT_TRUE(chain.start());
    pid_t pid = -1;
    {
        ScopedVariable session("XDG_SESSION_TYPE", "wayland");
        pid = rig.startApp().pid();
    }
    // At least two bind calls must arrive, as many as there are hot keys, before any key is
    // pressed.
    ASSERT_TRUE(waitUntil([&] { return chain.bindCalls() >= 2; }))
        << "the program bound no shortcuts with the portal (chain output: " << rig.root() / "portal.log"
        << ")";
    TrayRig::key("ctrl+alt+super+s");
    ASSERT_TRUE(waitUntil([&] { return rig.isWindowShown(popoverTitle); }))
        << "the dashboard did not open for Ctrl+Alt+Super+S";
    TrayRig::key("ctrl+alt+super+a");
    EXPECT_TRUE(waitUntil([&] { return rig.isWindowShown(floatingTitle); }))
        << "the floating window did not show for Ctrl+Alt+Super+A";

    // Once the portal has stopped, a second start must still reach the running copy, and the copy
    // must stay alive.
    chain.stopPortal();
    // It still answers: a second start's flags open their window in it.
    EXPECT_EQ(rig.runApp({"--show-settings=agents"}).exitStatus, 0);
    EXPECT_TRUE(waitUntil([&] { return rig.isWindowShown("Agents"); })) << "the running copy did not open Settings";
    EXPECT_TRUE(TrayRig::isRunning(pid)) << "the program ended when the portal left";
}

// The portal's key grabber behind the two hot-key monitors, on a connection
// to the test's bus; the settings store re-registers both on every change,
// as the application does.
class PortalHotkeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A DISPLAY is required because the chain's key grabs and the fake key presses go to that
        // X server.
        ASSERT_TRUE(std::getenv("DISPLAY")) << "run inside tools/with-xvfb.sh";
        xcbApplication();
        ASSERT_TRUE(bus.isReady()) << "the test's bus daemon did not answer";
        ASSERT_TRUE(chain.start());
        // The connection name includes the bus address, so each fixture's bus gets its own named
        // connection. TearDown disconnects it by that name.
        connection.emplace(QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                         QString::fromStdString("portal-test-" + bus.address())));
        ASSERT_TRUE(connection->isConnected());
        // The memory sink collects the log lines that logged() counts.
        Logger::setSink(log);
        // Each slot pairs a monitor id with the portal shortcut id and the description the portal
        // is given.
        grabber = std::make_shared<PortalKeyGrabber>(
            *connection, std::vector<PortalKeyGrabber::Slot>{
                             {GlobalHotkeyMonitor::toggleHotkeyID, "toggle-dashboard", "Show Tray Panel"},
                             {GlobalHotkeyMonitor::windowHotkeyID, "toggle-floating-window", "Show Floating Window"},
                         });
        // The grabber is global. TearDown clears it before releasing the fixture's pointer, so no
        // later test reaches this fixture's connection.
        GlobalHotkeyMonitor::setKeyGrabber(grabber);
        // Any change to either stored shortcut re-registers both together, as the application
        // does.
        store.addObserver([this](ProviderSettingsStore::Property property) {
            if (property == ProviderSettingsStore::Property::toggleShortcut ||
                property == ProviderSettingsStore::Property::windowShortcut) {
                registerBoth();
            }
        });
        registerBoth();
        ASSERT_TRUE(bound()) << "the portal bound no shortcuts (chain output: " << folders / "portal.log"
                             << ")";
    }
    void TearDown() override {
        GlobalHotkeyMonitor::setKeyGrabber(nullptr);
        grabber.reset();
        Logger::setSink(nullptr);
        if (connection) QDBusConnection::disconnectFromBus(connection->name());
    }

    void registerBoth() {
        GlobalHotkeyMonitor::registerTogether(
            {{&toggleMonitor, store.toggleShortcut()}, {&windowMonitor, store.windowShortcut()}});
    }
    // Both hot keys registered and the desktop's trigger of each known.
    bool bound() {
        return runUntil([&] {
            return grabber->isSettled() && toggleMonitor.isRegistered() && windowMonitor.isRegistered() &&
                   GlobalHotkeyMonitor::desktopTrigger(GlobalHotkeyMonitor::toggleHotkeyID) &&
                   GlobalHotkeyMonitor::desktopTrigger(GlobalHotkeyMonitor::windowHotkeyID);
        });
    }
    // Presses the keys, then the window shortcut as a marker: once it has
    // fired, every earlier press has arrived.
    void pressThenMark(const std::string& keys) {
        // The window count is taken before the keys are pressed, so the marker's own press shows
        // up as an increase.
        const int marks = windowPresses;
        TrayRig::key(keys);
        TrayRig::key("ctrl+alt+super+a");
        ASSERT_TRUE(runUntil([&] { return windowPresses > marks; })) << "the marker Ctrl+Alt+Super+A did not arrive";
    }
    // rfind with position 0 only matches at the start, so this counts the lines that begin with
    // the prefix.
    long logged(const std::string& prefix) const {
        const auto messages = log->messages();
        return std::count_if(messages.begin(), messages.end(),
                             [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }

    // Members are built in declaration order. The environment variables point into folders, and
    // they are set before the bus and the chain start, so those see the test's home and XDG
    // folders. Destruction runs in reverse.
    TempDir folders;
    ScopedVariable home{"HOME", folders.path().string()};
    ScopedVariable config{"XDG_CONFIG_HOME", (folders / "config").string()};
    ScopedVariable data{"XDG_DATA_HOME", (folders / "data").string()};
    ScopedVariable cache{"XDG_CACHE_HOME", (folders / "cache").string()};
    ScopedVariable runtime{"XDG_RUNTIME_DIR", folders.path().string()};
    PrivateSessionBus bus;
    PortalChain chain{bus, folders / "portal.log"};
    std::optional<QDBusConnection> connection;
    std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
    std::shared_ptr<PortalKeyGrabber> grabber;
    // The settings live in memory only, so nothing outside the test changes.
    ProviderSettingsStore store{UserDefaults::inMemory("portal")};
    int togglePresses = 0;
    int windowPresses = 0;
    GlobalHotkeyMonitor toggleMonitor{GlobalHotkeyMonitor::toggleHotkeyID, [this] { ++togglePresses; }};
    GlobalHotkeyMonitor windowMonitor{GlobalHotkeyMonitor::windowHotkeyID, [this] { ++windowPresses; }};
};

TEST_F(PortalHotkeysTest, ARecordedShortcutWorksAndTheOldOneNoLonger) {
    // The desktop reports the default dashboard key as Meta+Ctrl+Alt+S.
    EXPECT_EQ(GlobalHotkeyMonitor::desktopTrigger(GlobalHotkeyMonitor::toggleHotkeyID), "Meta+Ctrl+Alt+S");
    pressThenMark("ctrl+alt+super+s");
    EXPECT_EQ(togglePresses, 1);

    ShortcutRecorderModel recorder(
        store.toggleShortcut(), ProviderSettingsStore::defaultToggleShortcut,
        [this](const HotkeyShortcut& s) { return store.updateToggleShortcut(s); }, [] {},
        GlobalHotkeyMonitor::toggleHotkeyID);
    EXPECT_EQ(recorder.buttonTitle(), "Meta+Ctrl+Alt+S") << "the pane shows the desktop's trigger";
    EXPECT_EQ(recorder.message(), std::nullopt);
    recorder.pressRecordButton();
    // The test waits for the grabber to settle after recording begins, before feeding the key.
    ASSERT_TRUE(runUntil([&] { return grabber->isSettled(); }));
    // Ctrl+Shift+Super+D: D is key code 2.
    recorder.keyDown(2,
                     HotkeyShortcut::controlModifier | HotkeyShortcut::shiftModifier | HotkeyShortcut::commandModifier);
    // A single key with modifiers ends the recording.
    ASSERT_FALSE(recorder.isRecording());
    // The new shortcut is registered here by hand; bound() then waits for the desktop's trigger to
    // be known again.
    registerBoth(); // as the status bar controller does on the stored change
    ASSERT_TRUE(bound());
    EXPECT_EQ(recorder.buttonTitle(), "Meta+Ctrl+Shift+D");
    EXPECT_EQ(recorder.message(), std::nullopt);
    pressThenMark("ctrl+shift+super+d");
    EXPECT_EQ(togglePresses, 2) << "the recorded shortcut works";
    // The old key is pressed after the new one. If the old key still fired, the count would reach
    // 3.
    pressThenMark("ctrl+alt+super+s");
    EXPECT_EQ(togglePresses, 2) << "the old one no longer does";
}

TEST_F(PortalHotkeysTest, WithoutThePortalTheHotKeysAreOffSaidOnceAndBoundAgainWhenItIsBack) {
    ShortcutRecorderModel recorder(
        store.toggleShortcut(), ProviderSettingsStore::defaultToggleShortcut, nullptr, [] {},
        GlobalHotkeyMonitor::toggleHotkeyID);
    chain.stopPortal();
    // The grabber must notice that the portal has gone before the checks on the registration and
    // the pane's message.
    ASSERT_TRUE(runUntil([&] { return !grabber->isAvailable(); })) << "the portal's leaving went unnoticed";
    EXPECT_FALSE(toggleMonitor.isRegistered());
    // The recorder shows no message, because the pane states the missing portal once for both
    // shortcuts.
    EXPECT_EQ(recorder.message(), std::nullopt) << "the pane says it once under both shortcuts";
    EXPECT_TRUE(GeneralPaneContent::desktopOffersNoShortcuts(
        GlobalHotkeyMonitor::registrationOf(GlobalHotkeyMonitor::toggleHotkeyID), std::nullopt));
    registerBoth(); // a change of the settings meanwhile
    // The stop and the later re-registration log "unavailable" once together, and never log a
    // failed registration.
    EXPECT_EQ(logged("hotkey.portal.unavailable"), 1);
    EXPECT_EQ(logged("hotkey.register.failed"), 0);

    // Once the portal restarts, the hot keys must be bound again without any further call from the
    // test.
    ASSERT_TRUE(chain.startPortal());
    ASSERT_TRUE(bound()) << "the hot keys were not bound again when the portal came back";
    EXPECT_EQ(recorder.message(), std::nullopt);
    pressThenMark("ctrl+alt+super+s");
    EXPECT_EQ(togglePresses, 1);
}

// The user gave the dashboard's shortcut another key in the desktop's
// settings (kglobalaccel holds it under the session's name) before the start.
class PortalHotkeysChosenInTheDesktopTest : public PortalHotkeysTest {
protected:
    // The constructor runs before SetUp, so the file is in the config folder before the chain
    // starts. Its entry holds the current key (Meta+Ctrl+Alt+K), the default key and the
    // description.
    PortalHotkeysChosenInTheDesktopTest() {
        folders.write("config/kglobalshortcutsrc",
                      "[brindleaf_toggle_dashboard_CTRL_ALT_LOGO_s]\n"
                      "_k_friendly_name=brindleaf_toggle_dashboard_CTRL_ALT_LOGO_s\n"
                      "toggle-dashboard=Meta+Ctrl+Alt+K,Meta+Ctrl+Alt+S,Show Tray Panel\n");
    }
};

TEST_F(PortalHotkeysChosenInTheDesktopTest, TheUsersKeyWinsAndThePaneSaysWhereToChangeIt) {
    ShortcutRecorderModel recorder(
        store.toggleShortcut(), ProviderSettingsStore::defaultToggleShortcut, nullptr, [] {},
        GlobalHotkeyMonitor::toggleHotkeyID);
    // The button shows the desktop's key, not the stored default, and the message points to the
    // desktop's settings.
    EXPECT_EQ(recorder.buttonTitle(), "Meta+Ctrl+Alt+K");
    EXPECT_EQ(recorder.message(),
              "The desktop keeps Meta+Ctrl+Alt+K for this; change it in the desktop's keyboard shortcut settings.");
    // Only the desktop's key is pressed here, and it must fire the dashboard hot key exactly once.
    pressThenMark("ctrl+alt+super+k");
    EXPECT_EQ(togglePresses, 1);
}

} // namespace
} // namespace brindleaf::testing
