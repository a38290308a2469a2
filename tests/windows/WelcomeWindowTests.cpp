/*
 * Drives the welcome window through its controller, built over in-memory settings, a fake folder
 * picker and a folder-access controller rooted in a temporary home. The tests cover closing, the
 * sample-data button, the folder lines shown when confined, and the open-at-login switch. Each
 * controller gets a finish callback that only counts its calls in `finishes`. Together with the
 * `welcomeShown.v1` flag, that count is how the tests see when onboarding ends: never during a
 * close, only after the event loop has turned.
 */
#include "windows/WelcomeWindowController.hpp"

#include "services/FakeFolderPicker.hpp"
#include "services/FolderAccessController.hpp"
#include "tests/windows/WindowsTestSupport.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

using namespace brindleaf;
using brindleaf::testing::settle;

namespace {

class WelcomeWindowTest : public ::testing::Test {
protected:
    // Every test builds widgets, so the process-wide QApplication must exist before any test body
    // runs.
    void SetUp() override { brindleaf::testing::windowsApplication(); }

    // Creates `home/.codex` so the Codex folder exists for the folder-access controller. Stores
    // that controller in `folderAccess` so tests can grant through it later. A null
    // `launchAtLogin` falls back to the fixture's working controller.
    std::unique_ptr<WelcomeWindowController> controller(
        bool sandboxed, std::shared_ptr<LaunchAtLoginController> launchAtLogin = nullptr) {
        std::filesystem::create_directories(fixture.dir / "home/.codex");
        folderAccess = std::make_shared<FolderAccessController>(fixture.defaults, sandboxed, picker, nullptr,
                                                                (fixture.dir / "home").string());
        return std::make_unique<WelcomeWindowController>(folderAccess,
                                                         launchAtLogin ? launchAtLogin : fixture.launchAtLogin,
                                                         fixture.settings, [this] { ++finishes; });
    }
    // A missing key reads as false, so removing the key resets the check.
    bool shownRecorded() const { return fixture.defaults->boolValue("welcomeShown.v1").value_or(false); }

    brindleaf::testing::SettingsFixture fixture;
    std::shared_ptr<FakeFolderPicker> picker = std::make_shared<FakeFolderPicker>();
    std::shared_ptr<FolderAccessController> folderAccess;
    int finishes = 0;
};

// One window is reused across four ways of closing it. Each close must hide it at once, but must
// run finish and record the flag only on the next event-loop turn.
TEST_F(WelcomeWindowTest, EveryCloseFinishesOnceAfterTheTurn) {
    auto welcome = controller(false);
    welcome->show();
    QDialog* window = welcome->window();
    EXPECT_FALSE(window->isModal());
    EXPECT_TRUE(window->findChild<QPushButton*>("done")->isDefault());
    EXPECT_EQ(window->findChild<QWidget*>("folderAccess"), nullptr) << "unconfined: no folder box";

    // Each close is a lambda, so the loop can show the same window again and replay every way in
    // turn.
    const std::vector<std::pair<const char*, std::function<void()>>> closes = {
        {"close button", [&] { window->close(); }},
        {"Done", [&] { window->findChild<QPushButton*>("done")->click(); }},
        {"Escape",
         [&] {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(window, &escape);
         }},
        {"Ctrl+W",
         [&] {
             // Key clicks go to the active window, so Ctrl+W first waits for activation; an ASSERT
             // inside the lambda only returns from the lambda, but it still fails the test.
             ASSERT_TRUE(QTest::qWaitForWindowActive(window));
             QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
         }},
    };
    // The count runs across iterations: after the third close (Escape) and its settle, `finishes`
    // must go from 2 to 3.
    int expected = 0;
    for (const auto& [name, close] : closes) {
        SCOPED_TRACE(name);
        welcome->show();
        EXPECT_EQ(welcome->window(), window) << "one window, reused";
        // Clearing the flag before each close proves that this close wrote it, not an earlier one.
        fixture.defaults->remove("welcomeShown.v1");
        close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(finishes, expected) << "finish waits for the next turn";
        EXPECT_FALSE(shownRecorded());
        settle();
        EXPECT_EQ(finishes, ++expected);
        EXPECT_TRUE(shownRecorded());
    }
    // With WA_QuitOnClose off, closing the welcome window does not end the application.
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose));
}

TEST_F(WelcomeWindowTest, SampleDataIsOnBeforeTheOnboardingEnds) {
    auto welcome = controller(false);
    welcome->show();
    bool sampleOnAtFinish = false;
    // The new callback reads the setting at the moment finish runs. The test therefore checks that
    // sample data is already on then, not turned on only afterwards.
    welcome = std::make_unique<WelcomeWindowController>(folderAccess, fixture.launchAtLogin, fixture.settings, [&] {
        sampleOnAtFinish = fixture.settings->isShowingSampleData();
    });
    welcome->show();
    welcome->window()->findChild<QPushButton*>("showSampleData")->click();
    settle();
    EXPECT_TRUE(sampleOnAtFinish);
    EXPECT_TRUE(fixture.settings->isShowingSampleData());
}

// Sandboxed mode is expected to add the folder-access box, with one line per agent folder.
TEST_F(WelcomeWindowTest, ConfinedShowsTheFolderLinesAndTheLoginSwitch) {
    auto welcome = controller(true);
    welcome->show();
    QDialog* window = welcome->window();
    ASSERT_NE(window->findChild<QWidget*>("folderAccess"), nullptr);
    for (const char* folder : {"folder-claude", "folder-claudeDesktop", "folder-codex", "folder-hermes"}) {
        EXPECT_NE(window->findChild<QWidget*>(folder), nullptr) << folder;
    }
    auto* codexGrant = window->findChild<QWidget*>("folder-codex")->findChild<QPushButton*>("allowAccess");
    EXPECT_FALSE(codexGrant->isHidden());
    // The grant goes straight through the controller, without the picker, and the open window's
    // line must react without being rebuilt.
    folderAccess->grant((fixture.dir / "home/.codex").string(), FolderAccessController::Folder::codex);
    EXPECT_TRUE(codexGrant->isHidden()) << "a grant updates the line in place";

    auto* login = window->findChild<QCheckBox*>("openAtLogin");
    EXPECT_FALSE(login->isChecked());
    login->click();
    EXPECT_TRUE(fixture.launchAtLogin->isEnabled());
}

} // namespace

namespace {

// The refusing controller's autostart folder would lie below a plain file, so every enable fails.
// Two attempts show the checkbox falls back to the controller's state each time, not only the
// first.
TEST_F(WelcomeWindowTest, OpenAtLoginShowsTheControllersStateAfterEveryRefusedChange) {
    auto refusing = brindleaf::testing::refusingLaunchAtLogin(fixture.dir);
    auto welcome = controller(false, refusing);
    welcome->show();
    auto* openAtLogin = welcome->window()->findChild<QCheckBox*>("openAtLogin");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        openAtLogin->click();
        settle();
        EXPECT_FALSE(refusing->isEnabled());
        EXPECT_FALSE(openAtLogin->isChecked()) << "nothing was registered";
    }
}

// Built by hand because only the full constructor takes the configured desktop; the finish
// callback does nothing here.
TEST_F(WelcomeWindowTest, OnHyprlandTheLoginSwitchShowsTheLineForItsConfigWhileOn) {
    std::filesystem::create_directories(fixture.dir / "home/.codex");
    folderAccess = std::make_shared<FolderAccessController>(fixture.defaults, false, picker, nullptr,
                                                            (fixture.dir / "home").string());
    WelcomeWindowController welcome(
        folderAccess, fixture.launchAtLogin, fixture.settings, [] {}, nullptr, ConfiguredDesktop::hyprland);
    welcome.show();
    auto* openAtLogin = welcome.window()->findChild<QCheckBox*>("openAtLogin");
    auto* note = welcome.window()->findChild<QWidget*>("loginNote");
    EXPECT_TRUE(note->isHidden());
    openAtLogin->click();
    settle();
    ASSERT_TRUE(fixture.launchAtLogin->isEnabled()) << "the autostart entry is still written";
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->findChild<QLabel*>("noteLines")->text(), "exec-once = brindleaf");
    // The height is taken while the note shows, so turning the switch off must leave the window
    // shorter than this.
    const int withNote = welcome.window()->height();
    EXPECT_GE(withNote, welcome.window()->sizeHint().height()) << "the window makes room for the note";
    openAtLogin->click();
    settle();
    EXPECT_TRUE(note->isHidden());
    EXPECT_LT(welcome.window()->height(), withNote);
}

} // namespace
