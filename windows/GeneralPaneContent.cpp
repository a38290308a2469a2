/*
 * Pure helpers behind the General pane. They decide whether the open-at-login switch reads on,
 * step the preview's Working animation through its frames, and tell from the hot key registrations
 * whether the desktop refused shortcuts for want of a portal. They build the notes' text and the
 * lines to copy, and reset one shortcut to its default without leaving both shortcuts on the same
 * key. None keep state; the resets write both shortcuts through the settings store in one
 * setShortcuts call.
 */
#include "windows/GeneralPaneContent.hpp"

#include <algorithm>

namespace brindleaf::GeneralPaneContent {

// An entry still awaiting approval counts as on, so the switch shows checked while it waits.
bool isOpenAtLoginOn(bool isEnabled, bool requiresApproval) { return isEnabled || requiresApproval; }

std::size_t nextPreviewFrame(std::size_t index, std::size_t runningCount) {
    // With 4 frames, index 3 gives (3 + 1) % 4 = 0, so the animation wraps. With 0 frames the
    // divisor becomes 1 and the result is always 0, never a division by zero.
    return (index + 1) % std::max<std::size_t>(runningCount, 1);
}

std::size_t previewFrame(std::size_t index, std::size_t runningCount) {
    // With 3 frames, index 7 gives 7 % 3 = 1; an index past the end is folded back in and not
    // clamped.
    return index % std::max<std::size_t>(runningCount, 1);
}

bool desktopOffersNoShortcuts(const std::optional<HotkeyRegistration>& panel,
                              const std::optional<HotkeyRegistration>& window) {
    // A registration counts only when it is present, has failed, and failed with noPortal. An
    // absent registration, or any other failure, is not read as the desktop offering no shortcuts.
    const auto refused = [](const std::optional<HotkeyRegistration>& registration) {
        return registration && registration->state == HotkeyRegistration::State::failed &&
               registration->status == KeyGrabResult::noPortal;
    };
    // One refused hot key is enough for the whole section to say so.
    return refused(panel) || refused(window);
}

ConfigNote shortcutsNote(bool offersNoShortcuts, ConfiguredDesktop desktop, const HotkeyShortcut& panel,
                         const HotkeyShortcut& window) {
    // Shortcuts are offered: the plain footer and no lines to copy.
    if (!offersNoShortcuts) return {std::string(shortcutsFooter), {}};
    const std::string plainly =
        "This desktop offers applications no global shortcuts, so Brindleaf cannot take these keys itself. ";
    auto panelLine = DesktopConfigLines::hotkeyLine(desktop, panel, DesktopConfigLines::panelCommand);
    auto windowLine = DesktopConfigLines::hotkeyLine(desktop, window, DesktopConfigLines::windowCommand);
    // Config lines are shown only when the desktop has a line for both keys. Otherwise each key is
    // paired with its command ("<key>: <panel command>") for the user to bind by hand.
    if (panelLine && windowLine)
        return {plainly + "For them to work, add these lines to " +
                    std::string(DesktopConfigLines::configFile(desktop)) + ":",
                {*panelLine, *windowLine}};
    return {plainly + "For them to work, bind each key to its command in the desktop's keyboard settings:",
            {panel.displayString() + ": " + std::string(DesktopConfigLines::panelCommand),
             window.displayString() + ": " + std::string(DesktopConfigLines::windowCommand)}};
}

std::optional<ConfigNote> openAtLoginNote(ConfiguredDesktop desktop, bool on) {
    const auto line = DesktopConfigLines::autostartLine(desktop);
    // There is no note while the switch is off, or on a desktop with no autostart line.
    if (!on || !line) return std::nullopt;
    return ConfigNote{std::string(DesktopConfigLines::name(desktop)) +
                          " starts no autostart entries by itself. Unless a helper such as dex starts them, add "
                          "this line to " +
                          std::string(DesktopConfigLines::configFile(desktop)) + ":",
                      {*line}};
}

void resetPanelShortcut(ProviderSettingsStore& settings) {
    const HotkeyShortcut panel = ProviderSettingsStore::defaultToggleShortcut;
    HotkeyShortcut window = settings.windowShortcut();
    // Left alone, a window shortcut that already holds the panel default would share the panel's
    // key, so it moves to its own default. Both values are then written in the same call.
    if (window == panel) window = ProviderSettingsStore::defaultWindowShortcut;
    settings.setShortcuts(panel, window);
}

void resetWindowShortcut(ProviderSettingsStore& settings) {
    const HotkeyShortcut window = ProviderSettingsStore::defaultWindowShortcut;
    HotkeyShortcut panel = settings.toggleShortcut();
    // This mirrors resetPanelShortcut: a panel shortcut holding the window default moves to the
    // panel default before both are written together.
    if (panel == window) panel = ProviderSettingsStore::defaultToggleShortcut;
    settings.setShortcuts(panel, window);
}

} // namespace brindleaf::GeneralPaneContent
