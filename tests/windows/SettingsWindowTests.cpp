/*
 * Drives the settings window controller, its panes and the pure layout and shortcut helpers behind
 * them, using Qt widgets and GoogleTest. A PaneFixture supplies settings, launch-at-login and the
 * controller's collaborators. Tests show the window, switch tabs through the pane enum or the
 * toolbar's actions, and find widgets by object name. The pure helpers (pane-area height, panel
 * detection, top clamping, the shortcuts note and shortcut resets) are checked with tables of
 * cases. Tests that replace process-wide state, such as the key grabber or the layout key lookup,
 * put it back before ending.
 */
#include "windows/SettingsWindowController.hpp"

#include "platform/FakeKeyGrabber.hpp"
#include "services/GlobalHotkeyMonitor.hpp"
#include "tests/windows/WindowsTestSupport.hpp"
#include "windows/GeneralPaneContent.hpp"
#include "windows/GeneralSettingsPane.hpp"
#include "windows/MenuBarIconPreview.hpp"
#include "windows/SettingsWindowContent.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

using namespace brindleaf;
using brindleaf::testing::settle;

namespace {

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override { brindleaf::testing::windowsApplication(); }

    SettingsWindowController::Collaborators collaborators() { return fixture.collaborators(); }
    // Panes are found by object name under the controller's window, which exists only after the
    // first show.
    QWidget* pane(SettingsWindowController& controller, const char* name) {
        return controller.window()->findChild<QWidget*>(name);
    }

    brindleaf::testing::PaneFixture fixture;
};

TEST_F(SettingsWindowTest, ShowSelectsTheGivenPaneWhetherNewOrOpenAndOtherwiseKeepsTheTab) {
    SettingsWindowController fresh(collaborators());
    // No window is made until show is first called.
    EXPECT_EQ(fresh.window(), nullptr);
    fresh.show(SettingsPane::diagnostics);
    EXPECT_EQ(fresh.selectedPane(), SettingsPane::diagnostics);
    EXPECT_EQ(fresh.window()->windowTitle(), "Diagnostics");

    SettingsWindowController controller(collaborators());
    // A plain first show opens on General.
    controller.show();
    QWidget* window = controller.window();
    EXPECT_EQ(controller.selectedPane(), SettingsPane::general);
    EXPECT_EQ(window->windowTitle(), "General");
    controller.show(SettingsPane::diagnostics);
    EXPECT_EQ(controller.selectedPane(), SettingsPane::diagnostics);
    EXPECT_TRUE(pane(controller, "diagnostics")->isVisible());
    EXPECT_FALSE(pane(controller, "general")->isVisible());

    // Closing only hides the window. A later plain show reuses it and keeps the last tab, and the
    // title follows that tab.
    window->close();
    EXPECT_FALSE(window->isVisible());
    controller.show();
    EXPECT_EQ(controller.window(), window) << "the window is kept when closed";
    EXPECT_EQ(controller.selectedPane(), SettingsPane::diagnostics);
    EXPECT_EQ(window->windowTitle(), "Diagnostics");
}

TEST_F(SettingsWindowTest, PanesAre520WideAndTheWindowFollowsTheSelectedPanesHeight) {
    SettingsWindowController controller(collaborators());
    controller.show(SettingsPane::general);
    settle();
    // Each pane must be exactly 520 wide. The window height must equal its size hint, so it
    // follows the selected pane, and the pane's bottom must fall inside the window.
    for (SettingsPane each : allSettingsPanes) {
        controller.show(each);
        settle();
        QWidget* shown = pane(controller, std::string(toString(each)).c_str());
        EXPECT_EQ(shown->width(), 520);
        EXPECT_EQ(controller.window()->height(), controller.window()->sizeHint().height());
        EXPECT_LT(shown->geometry().bottom(), controller.window()->height()) << "the pane is not cut off";
    }
    controller.show(SettingsPane::general);
    // General and About have different heights, so switching between them must resize the window.
    const int generalHeight = controller.window()->height();
    controller.show(SettingsPane::about);
    EXPECT_NE(controller.window()->height(), generalHeight);
}

TEST(SettingsWindowContentTest, ThePaneAreaFitsTheScreenAndOnWaylandKeepsOneHeightForEveryTab) {
    using SettingsWindowContent::paneAreaHeight;
    using SettingsWindowContent::ScreenRoom;
    const std::vector<int> panes = {600, 250, 500};
    // Each case picks a pane from the three heights and gives the room the screen offers. With the
    // second field 30, an available height of 680 leaves 590, so the 600 pane shrinks to 590 (90
    // taken). With that field empty, 690 leaves 590 (100 taken). On Wayland, 720 leaves 572 and
    // the tallest pane, 600, is used for every tab. A height of 200 falls to the minimum. In the
    // last two cases, 720 leaves 587, which shrinks pane 0 but not pane 1's 250.
    const struct {
        std::size_t selected;
        ScreenRoom room;
        int height;
    } cases[] = {
        {0, {1080, 30, false, 60}, 600},
        {1, {1080, 30, false, 60}, 250},
        // 720 less the frame and the tab bar leaves 630.
        {0, {720, 30, false, 60}, 600},
        {0, {680, 30, false, 60}, 590},
        {0, {700, std::nullopt, false, 60}, 600},
        {0, {690, std::nullopt, false, 60}, 590},
        // Wayland: the tallest pane's height on every tab, less room for an unreported panel.
        {1, {1080, std::nullopt, true, 60}, 600},
        {1, {720, std::nullopt, true, 60}, 572},
        {2, {200, 30, true, 60}, SettingsWindowContent::minimumPaneAreaHeight},
        // X under a Wayland compositor that reports no panel: its own pane, less room for one.
        {0, {720, 25, false, 60, true}, 587},
        {1, {720, 25, false, 60, true}, 250},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paneAreaHeight(panes, c.selected, c.room), c.height)
            << "pane " << c.selected << " on " << c.room.availableHeight << (c.room.compositorPlaces ? " Wayland" : "");
    }
    using SettingsWindowContent::panelsUnreported;
    // Panels count as unreported only when the first flag is set and both heights are equal.
    EXPECT_TRUE(panelsUnreported(true, 720, 720)) << "sway's XWayland: no work area";
    EXPECT_FALSE(panelsUnreported(true, 692, 720)) << "an XWayland whose window manager reports its panel";
    EXPECT_FALSE(panelsUnreported(false, 720, 720)) << "an X session without a panel";
    using SettingsWindowContent::keptOnScreenTop;
    // A window at top 300 that is 500 tall would end at 800, beyond 720, so it moves up to 720 −
    // 500 = 220. One taller than the room is pinned at the screen top, 30.
    EXPECT_EQ(keptOnScreenTop(100, 500, 0, 720), 100);
    EXPECT_EQ(keptOnScreenTop(300, 500, 0, 720), 220);
    EXPECT_EQ(keptOnScreenTop(300, 800, 30, 720), 30) << "never above the screen's top";
}

TEST_F(SettingsWindowTest, NoControlIsFocusedAfterShowingOrSwitchingTabs) {
    SettingsWindowController controller(collaborators());
    controller.show();
    settle();
    auto* openAtLogin = controller.window()->findChild<QCheckBox*>("openAtLogin");
    ASSERT_NE(openAtLogin, nullptr);
    // A control gets focus first, so the test shows that switching tabs clears focus rather than
    // that focus was never set.
    openAtLogin->setFocus();
    auto* tabs = controller.window()->findChild<QToolBar*>("settingsTabs");
    auto* preview = controller.window()->findChild<MenuBarIconPreview*>("iconPreview");
    EXPECT_TRUE(preview->isAnimating());
    for (const char* name : {"agents", "general"}) {
        // Tabs are toolbar actions named after panes. Triggering one does what clicking it does.
        tabs->findChild<QAction*>(name)->trigger();
        settle();
        QWidget* focused = controller.window()->focusWidget();
        EXPECT_TRUE(focused == nullptr || focused == controller.window()) << name;
        EXPECT_EQ(preview->isAnimating(), std::string(name) == "general") << "the preview runs only while shown";
    }
    EXPECT_EQ(controller.window()->windowTitle(), "General");
}

TEST_F(SettingsWindowTest, OpenAtLoginShowsTheControllersStateAfterEveryRefusedChange) {
    auto refusing = brindleaf::testing::refusingLaunchAtLogin(fixture.dir);
    GeneralSettingsPane pane(fixture.settings, refusing);
    auto* openAtLogin = pane.findChild<QCheckBox*>("openAtLogin");
    auto* error = pane.findChild<QLabel*>("loginError");
    // Two attempts show that a refusal after an earlier refusal also unchecks the box and shows
    // the controller's error.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        openAtLogin->click();
        settle();
        EXPECT_FALSE(refusing->isEnabled());
        EXPECT_FALSE(openAtLogin->isChecked()) << "nothing was registered";
        EXPECT_FALSE(error->isHidden());
        EXPECT_EQ(error->text().toStdString(), LaunchAtLoginController::addFailedMessage);
    }
}

// sway, as a new user meets it: no portal takes the hot keys, and no one
// starts the autostart entry.
TEST_F(SettingsWindowTest, OnSwayTheGeneralPaneShowsTheConfigLinesThatDoWhatItCannot) {
    // The fake grabber starts unavailable with no portal and is installed for every monitor in the
    // process.
    auto portal = std::make_shared<FakeKeyGrabber>(nullptr, false);
    portal->setUnavailableStatus(KeyGrabResult::noPortal);
    GlobalHotkeyMonitor::setKeyGrabber(portal);
    GlobalHotkeyMonitor panel(GlobalHotkeyMonitor::toggleHotkeyID, [] {});
    GlobalHotkeyMonitor window(GlobalHotkeyMonitor::windowHotkeyID, [] {});
    // Any settings change re-registers the panel shortcut, which is how the note below learns of a
    // newly recorded key.
    const auto observer = fixture.settings->addObserver(
        [&](ProviderSettingsStore::Property) { panel.registerShortcut(fixture.settings->toggleShortcut()); });
    panel.registerShortcut(fixture.settings->toggleShortcut());
    window.registerShortcut(fixture.settings->windowShortcut());

    // Naming sway as the desktop chooses the note with config lines.
    GeneralSettingsPane pane(fixture.settings, fixture.launchAtLogin, nullptr, ConfiguredDesktop::sway);
    auto* note = pane.findChild<QWidget*>("shortcutsNote");
    const auto text = [&] { return note->findChild<QLabel*>("noteText")->text().toStdString(); };
    const auto lines = [&] { return note->findChild<QLabel*>("noteLines")->text().toStdString(); };
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(text(), "This desktop offers applications no global shortcuts, so Brindleaf cannot take these keys "
                      "itself. For them to work, add these lines to ~/.config/sway/config:");
    EXPECT_EQ(lines(), "bindsym Ctrl+Mod1+Mod4+s exec brindleaf --show-popover\n"
                       "bindsym Ctrl+Mod1+Mod4+a exec brindleaf --show-glance");
    for (auto* label : pane.findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains("does nothing here")) << "no red line under each shortcut";
        EXPECT_FALSE(label->text().contains("work in any app"));
    }
    // A newly recorded key shows in its line.
    ASSERT_EQ(fixture.settings->updateToggleShortcut({2, HotkeyShortcut::controlModifier}),
              ShortcutChangeResult::accepted);
    settle();
    EXPECT_EQ(lines(), "bindsym Ctrl+d exec brindleaf --show-popover\n"
                       "bindsym Ctrl+Mod1+Mod4+a exec brindleaf --show-glance");

    auto* openAtLogin = pane.findChild<QCheckBox*>("openAtLogin");
    auto* loginNote = pane.findChild<QWidget*>("loginNote");
    // The login note shows only while open-at-login is on.
    EXPECT_TRUE(loginNote->isHidden()) << "nothing to add while off";
    openAtLogin->click();
    settle();
    ASSERT_TRUE(fixture.launchAtLogin->isEnabled()) << "the autostart entry is still written";
    EXPECT_FALSE(loginNote->isHidden());
    EXPECT_EQ(loginNote->findChild<QLabel*>("noteLines")->text(), "exec brindleaf");
    openAtLogin->click();
    settle();
    EXPECT_TRUE(loginNote->isHidden());

    // The portal came: the keys are the program's own again.
    portal->setAvailable(true);
    // announceChange tells the monitors that the grabber's state changed. With a portal, the note
    // switches to its short text and hides the lines.
    portal->announceChange();
    settle();
    EXPECT_EQ(text(), "These shortcuts work in any app.");
    EXPECT_TRUE(note->findChild<QLabel*>("noteLines")->isHidden());
    // The observer and the fake grabber are removed so later tests see the defaults again.
    fixture.settings->removeObserver(observer);
    GlobalHotkeyMonitor::setKeyGrabber(nullptr);
}

TEST_F(SettingsWindowTest, ElsewhereTheSwitchSaysNothingMoreAndUnknownDesktopsGetTheKeyAndItsCommand) {
    // On another desktop, turning open-at-login on adds no note.
    GeneralSettingsPane pane(fixture.settings, fixture.launchAtLogin, nullptr, ConfiguredDesktop::other);
    pane.findChild<QCheckBox*>("openAtLogin")->click();
    settle();
    ASSERT_TRUE(fixture.launchAtLogin->isEnabled());
    EXPECT_TRUE(pane.findChild<QWidget*>("loginNote")->isHidden());

    using GeneralPaneContent::shortcutsNote;
    const HotkeyShortcut panel = ProviderSettingsStore::defaultToggleShortcut;
    const HotkeyShortcut window = ProviderSettingsStore::defaultWindowShortcut;
    // The lookup fixes key names whatever keyboard the machine has: code 1 reads "s", code 0 reads
    // "a", and any other code has no name. It is reset to nullptr at the end.
    HotkeyShortcut::setLayoutKeyLookup([](std::uint32_t code) -> std::optional<std::string> {
        return code == 1 ? "s" : code == 0 ? "a" : std::optional<std::string>();
    });
    const auto unknown = shortcutsNote(true, ConfiguredDesktop::other, panel, window);
    EXPECT_NE(unknown.text.find("bind each key to its command in the desktop's keyboard settings"), std::string::npos);
    EXPECT_EQ(unknown.lines, (std::vector<std::string>{"Ctrl+Alt+Super+S: brindleaf --show-popover",
                                                       "Ctrl+Alt+Super+A: brindleaf --show-glance"}));
    // With the first flag false, even sway gets no lines.
    EXPECT_EQ(shortcutsNote(false, ConfiguredDesktop::sway, panel, window).lines, std::vector<std::string>{});
    HotkeyShortcut::setLayoutKeyLookup(nullptr);
}

TEST_F(SettingsWindowTest, TheTrayIsNamedWhereTheIconAndItsPanelLive) {
    SettingsWindowController controller(collaborators());
    controller.show();
    QStringList texts;
    // Every label's text is collected, so the wording is checked across all panes that are built.
    for (auto* label : controller.window()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Tray Icon"));
    EXPECT_TRUE(texts.contains("Show Tray Panel"));
    EXPECT_TRUE(texts.join('\n').contains("hides the warning in the tray panel until"));
    EXPECT_FALSE(texts.join('\n').contains("menu bar", Qt::CaseInsensitive));
}

TEST_F(SettingsWindowTest, ClosingTheWindowDoesNotQuit) {
    SettingsWindowController controller(collaborators());
    controller.show();
    // Closing neither quits the application nor deletes the window, which the reuse checked
    // earlier depends on.
    EXPECT_FALSE(controller.window()->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_FALSE(controller.window()->testAttribute(Qt::WA_DeleteOnClose));
}

// Ctrl+W closes the window as its close button does, but not while a
// shortcut is being recorded: the recorder takes the press.
TEST_F(SettingsWindowTest, ControlWClosesTheWindowUnlessAShortcutIsBeingRecorded) {
    SettingsWindowController controller(collaborators());
    controller.show();
    QWidget* window = controller.window();
    // Key clicks reach the window's shortcuts only once it is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Ctrl+Shift+W and a bare W must both leave the window open.
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(window, Qt::Key_W);
    EXPECT_TRUE(window->isVisible()) << "only Ctrl+W closes";
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());

    controller.show(SettingsPane::general);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* recorder = window->findChild<QPushButton*>("shortcutButton");
    ASSERT_NE(recorder, nullptr);
    // Clicking starts recording, as the button's text shows. Ctrl+W then goes to the recorder,
    // which takes it and changes its text, so the window stays open.
    recorder->click();
    ASSERT_EQ(recorder->text().toStdString(), "Type Shortcut…");
    QTest::keyClick(recorder, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(recorder->text().toStdString(), "Type Shortcut…") << "the recorder took Ctrl+W";
}

// Resets: each one change to both shortcuts, which are never seen equal.
TEST(ShortcutResetTest, ResetMovesTheOtherShortcutOutOfTheWayInOneChange) {
    // All three share one modifier value; the defaults differ only in key code.
    const HotkeyShortcut panelDefault{1, 6400}, windowDefault{0, 6400}, other{2, 6400};
    struct Case {
        const char* name;
        HotkeyShortcut toggle, window;
        bool panelReset;
        HotkeyShortcut expectedToggle, expectedWindow;
    };
    const Case cases[] = {
        {"panel reset, window holds panel default", other, panelDefault, true, panelDefault, windowDefault},
        {"window reset, panel holds window default", windowDefault, other, false, panelDefault, windowDefault},
        {"reset leaves another shortcut alone", other, HotkeyShortcut{3, 6400}, true, panelDefault, {3, 6400}},
        {"swapped, then one reset", windowDefault, panelDefault, true, panelDefault, windowDefault},
        {"swapped, then the other reset", windowDefault, panelDefault, false, panelDefault, windowDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh SettingsFixture, so no store state carries over between cases.
        brindleaf::testing::SettingsFixture fixture;
        ProviderSettingsStore& store = *fixture.settings;
        store.setShortcuts(c.toggle, c.window);
        int announcements = 0;
        std::vector<std::pair<HotkeyShortcut, HotkeyShortcut>> seen;
        // Each announcement records both shortcuts as they stand, so any moment where the two are
        // equal would be caught.
        store.addObserver([&](ProviderSettingsStore::Property) {
            ++announcements;
            seen.emplace_back(store.toggleShortcut(), store.windowShortcut());
        });
        if (c.panelReset) {
            GeneralPaneContent::resetPanelShortcut(store);
        } else {
            GeneralPaneContent::resetWindowShortcut(store);
        }
        EXPECT_EQ(store.toggleShortcut(), c.expectedToggle);
        EXPECT_EQ(store.windowShortcut(), c.expectedWindow);
        // Every announced state keeps the two shortcuts apart, so a reset changes both in one
        // announcement.
        for (const auto& [toggle, window] : seen) EXPECT_FALSE(toggle == window);
        EXPECT_FALSE(store.toggleShortcut() == store.windowShortcut());
        // A store reloaded from the same defaults shows the values were written to them.
        ProviderSettingsStore reloaded(fixture.defaults);
        EXPECT_EQ(reloaded.toggleShortcut(), c.expectedToggle);
        EXPECT_EQ(reloaded.windowShortcut(), c.expectedWindow);
    }
}

TEST(MenuBarIconPreviewTest, WorkingCellCyclesThroughTheRunningFramesOnlyWhileVisible) {
    brindleaf::testing::windowsApplication();
    MenuBarIconPreview preview;
    StatusIconFactory::IconSet icons = StatusIconFactory::iconSet(
        StatusIconStyle::pulse, StatusIconRenderingMode::monochrome, StatusIconSizeOption::medium);
    preview.setIcons(icons);
    EXPECT_FALSE(preview.isAnimating());
    preview.show();
    EXPECT_TRUE(preview.isAnimating());
    // Advancing once per running frame wraps the index back to 0.
    for (std::size_t i = 0; i < icons.running.size(); ++i) preview.advanceFrame();
    EXPECT_EQ(preview.frameIndex(), 0u);
    // Hiding the preview stops its animation.
    preview.hide();
    EXPECT_FALSE(preview.isAnimating());
    EXPECT_EQ(GeneralPaneContent::nextPreviewFrame(5, 0), 0u);
}

} // namespace
