/*
 * Tests DesktopConfigLines, which picks the running desktop from environment variables and writes
 * the config lines a user pastes into that desktop. identify takes a lookup function, so these
 * tests feed it a map in place of the process environment. hotkeyLine and autostartLine then turn
 * a ConfiguredDesktop into that desktop's own syntax, or into nothing where no line applies.
 */
#include "services/DesktopConfigLines.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace brindleaf;

namespace {

// A name missing from the map reads as unset through std::nullopt; the map is taken by value and
// lives through the call.
ConfiguredDesktop desktopOf(std::map<std::string, std::string> variables) {
    return DesktopConfigLines::identify([&](const char* name) -> std::optional<std::string> {
        auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    });
}

// Short names for the modifier masks, combined with | to build shortcuts below.
constexpr std::uint32_t ctrl = HotkeyShortcut::controlModifier, alt = HotkeyShortcut::optionModifier,
                        shift = HotkeyShortcut::shiftModifier, super = HotkeyShortcut::commandModifier;

} // namespace

TEST(DesktopConfigLines, TheSessionsOwnVariableNamesItsDesktopBeforeXdgCurrentDesktop) {
    // Compositor variables win over XDG_CURRENT_DESKTOP, SWAYSOCK wins over I3SOCK, and an empty
    // SWAYSOCK counts as unset so that XDG_CURRENT_DESKTOP decides. That variable is a
    // colon-separated list whose entries are matched whole: "wlroots:River" and "labwc:wlroots"
    // find their desktop, while "swayfx" is not taken as sway.
    const struct {
        std::map<std::string, std::string> variables;
        ConfiguredDesktop desktop;
    } cases[] = {
        // sway sets I3SOCK beside SWAYSOCK.
        {{{"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}, {"I3SOCK", "/run/user/1000/sway-ipc.sock"}},
         ConfiguredDesktop::sway},
        {{{"I3SOCK", "/run/user/1000/i3/ipc-socket.1"}}, ConfiguredDesktop::i3},
        {{{"HYPRLAND_INSTANCE_SIGNATURE", "abc"}, {"XDG_CURRENT_DESKTOP", "sway"}}, ConfiguredDesktop::hyprland},
        {{{"SWAYSOCK", ""}, {"XDG_CURRENT_DESKTOP", "Hyprland"}}, ConfiguredDesktop::hyprland},
        {{{"XDG_CURRENT_DESKTOP", "wlroots:River"}}, ConfiguredDesktop::river},
        {{{"XDG_CURRENT_DESKTOP", "labwc:wlroots"}}, ConfiguredDesktop::labwc},
        {{{"XDG_CURRENT_DESKTOP", "niri"}}, ConfiguredDesktop::niri},
        {{{"XDG_CURRENT_DESKTOP", "KDE"}}, ConfiguredDesktop::other},
        {{{"XDG_CURRENT_DESKTOP", "swayfx"}}, ConfiguredDesktop::other},
        {{}, ConfiguredDesktop::other},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Builds a readable dump of the case's variables for the failure message.
        for (const auto& [name, value] : c.variables) shown += name + "=" + value + " ";
        EXPECT_EQ(desktopOf(c.variables), c.desktop) << shown;
    }
}

TEST(DesktopConfigLines, AHotKeyLineBindsTheUsersKeysAsEachDesktopWritesThem) {
    const HotkeyShortcut panel{1, ctrl | alt | super}; // S
    const HotkeyShortcut shifted{43, ctrl | shift};    // comma
    // Each desktop spells modifiers and keys its own way: sway and i3 use Ctrl, Mod1 and Mod4 with
    // lowercase key names, hyprland puts upper-case names after a comma, labwc uses one-letter
    // prefixes, and river and niri quote the command differently. A desktop of kind other gets no
    // line.
    const struct {
        ConfiguredDesktop desktop;
        HotkeyShortcut shortcut;
        std::string_view command;
        std::optional<std::string> line;
    } cases[] = {
        {ConfiguredDesktop::sway, panel, DesktopConfigLines::panelCommand,
         "bindsym Ctrl+Mod1+Mod4+s exec brindleaf --show-popover"},
        {ConfiguredDesktop::i3, shifted, DesktopConfigLines::windowCommand,
         "bindsym Ctrl+Shift+comma exec brindleaf --show-glance"},
        {ConfiguredDesktop::hyprland, panel, DesktopConfigLines::panelCommand,
         "bind = CTRL ALT SUPER, S, exec, brindleaf --show-popover"},
        {ConfiguredDesktop::hyprland, shifted, DesktopConfigLines::panelCommand,
         "bind = CTRL SHIFT, comma, exec, brindleaf --show-popover"},
        {ConfiguredDesktop::river, panel, DesktopConfigLines::panelCommand,
         "riverctl map normal Control+Alt+Super S spawn 'brindleaf --show-popover'"},
        {ConfiguredDesktop::labwc, panel, DesktopConfigLines::windowCommand,
         "<keybind key=\"C-A-W-s\"><action name=\"Execute\" command=\"brindleaf --show-glance\"/></keybind>"},
        {ConfiguredDesktop::niri, panel, DesktopConfigLines::panelCommand,
         "Ctrl+Alt+Super+S { spawn \"brindleaf\" \"--show-popover\"; }"},
        {ConfiguredDesktop::other, panel, DesktopConfigLines::panelCommand, std::nullopt},
        // No line for a key without a name, nor for a shortcut no desktop would take.
        {ConfiguredDesktop::sway, HotkeyShortcut{200, ctrl}, DesktopConfigLines::panelCommand, std::nullopt},
        {ConfiguredDesktop::sway, HotkeyShortcut{1, shift}, DesktopConfigLines::panelCommand, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DesktopConfigLines::hotkeyLine(c.desktop, c.shortcut, c.command), c.line)
            << DesktopConfigLines::name(c.desktop) << " " << c.shortcut.displayString();
    }
}

TEST(DesktopConfigLines, OnlyDesktopsThatStartNoAutostartEntriesGetALoginLine) {
    // sway and i3 share one syntax, while hyprland needs exec-once instead.
    EXPECT_EQ(DesktopConfigLines::autostartLine(ConfiguredDesktop::sway), "exec brindleaf");
    EXPECT_EQ(DesktopConfigLines::autostartLine(ConfiguredDesktop::i3), "exec brindleaf");
    EXPECT_EQ(DesktopConfigLines::autostartLine(ConfiguredDesktop::hyprland), "exec-once = brindleaf");
    // niri's session starts them (xdg-desktop-autostart.target); others are not known here.
    for (auto desktop : {ConfiguredDesktop::niri, ConfiguredDesktop::other}) {
        // These get no login line, and neither is reported as skipping autostart entries.
        EXPECT_EQ(DesktopConfigLines::autostartLine(desktop), std::nullopt);
        EXPECT_FALSE(DesktopConfigLines::skipsAutostartEntries(desktop));
    }
}
