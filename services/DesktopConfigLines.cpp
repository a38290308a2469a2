/*
 * Detects the configured desktop a session runs under and produces the text a user pastes into
 * that desktop's config. identify takes a variable lookup so it can run without the real
 * environment; current feeds it getenv. hotkeyLine builds a binding line from the key's US keysym,
 * taken from PortalShortcutTrigger, and each desktop's own modifier spelling, and autostartLine
 * doubles as the test for desktops that skip autostart entries.
 */
#include "services/DesktopConfigLines.hpp"

#include "core/TextUtils.hpp"
#include "services/PortalShortcutTrigger.hpp"

#include <array>
#include <cctype>
#include <cstdlib>

namespace brindleaf::DesktopConfigLines {

namespace {

// A variable set to an empty string counts as unset.
bool isSet(const Variable& variable, const char* name) {
    const auto value = variable(name);
    return value && !value->empty();
}

// The modifiers in the order the shortcut is shown (Ctrl, Alt, Shift, Super),
// each in the desktop's words.
struct ModifierNames {
    std::string_view control, alt, shift, super;
};

// Joins the names of the set modifier bits in a fixed order; control and super with "+" give
// "Ctrl+Mod4" for sway.
std::string modifiers(const HotkeyShortcut& shortcut, const ModifierNames& names, std::string_view separator) {
    std::string text;
    const auto add = [&](std::uint32_t bit, std::string_view name) {
        if (!(shortcut.carbonModifiers & bit)) return;
        if (!text.empty()) text += separator;
        text += name;
    };
    add(HotkeyShortcut::controlModifier, names.control);
    add(HotkeyShortcut::optionModifier, names.alt);
    add(HotkeyShortcut::shiftModifier, names.shift);
    add(HotkeyShortcut::commandModifier, names.super);
    return text;
}

// A letter's keysym upper-cased ("S"), as the configs that read keys in any case show them.
std::string upperLetter(std::string keysym) {
    // Only single-character keysyms change; "Return" or "F5" pass unchanged.
    if (keysym.size() == 1) keysym[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(keysym[0])));
    return keysym;
}

} // namespace

ConfiguredDesktop identify(const Variable& variable) {
    // Compositor-specific variables decide before XDG_CURRENT_DESKTOP is consulted.
    if (isSet(variable, "HYPRLAND_INSTANCE_SIGNATURE")) return ConfiguredDesktop::hyprland;
    // sway sets I3SOCK too.
    if (isSet(variable, "SWAYSOCK")) return ConfiguredDesktop::sway;
    if (isSet(variable, "I3SOCK")) return ConfiguredDesktop::i3;
    const std::string names = lowercased(variable("XDG_CURRENT_DESKTOP").value_or(""));
    static constexpr std::array<std::pair<std::string_view, ConfiguredDesktop>, 6> known = {{
        {"sway", ConfiguredDesktop::sway},
        {"i3", ConfiguredDesktop::i3},
        {"hyprland", ConfiguredDesktop::hyprland},
        {"river", ConfiguredDesktop::river},
        {"labwc", ConfiguredDesktop::labwc},
        {"niri", ConfiguredDesktop::niri},
    }};
    std::size_t start = 0;
    // Walks the lowercased colon-separated list and returns the first known name: "ubuntu:GNOME"
    // gives other, "Hyprland" gives hyprland. The <= keeps the last entry, and an empty value
    // yields one empty entry that matches nothing.
    while (start <= names.size()) {
        std::size_t end = names.find(':', start);
        if (end == std::string::npos) end = names.size();
        const std::string_view entry = std::string_view(names).substr(start, end - start);
        for (const auto& [known_name, desktop] : known) {
            if (entry == known_name) return desktop;
        }
        start = end + 1;
    }
    return ConfiguredDesktop::other;
}

ConfiguredDesktop current() {
    return identify([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    });
}

std::string_view name(ConfiguredDesktop desktop) {
    switch (desktop) {
    case ConfiguredDesktop::sway:
        return "sway";
    case ConfiguredDesktop::i3:
        return "i3";
    case ConfiguredDesktop::hyprland:
        return "Hyprland";
    case ConfiguredDesktop::river:
        return "river";
    case ConfiguredDesktop::labwc:
        return "labwc";
    case ConfiguredDesktop::niri:
        return "niri";
    case ConfiguredDesktop::other:
        break;
    }
    return {};
}

std::string_view configFile(ConfiguredDesktop desktop) {
    switch (desktop) {
    case ConfiguredDesktop::sway:
        return "~/.config/sway/config";
    case ConfiguredDesktop::i3:
        return "~/.config/i3/config";
    case ConfiguredDesktop::hyprland:
        return "~/.config/hypr/hyprland.conf";
    case ConfiguredDesktop::river:
        return "~/.config/river/init";
    case ConfiguredDesktop::labwc:
        return "~/.config/labwc/rc.xml";
    case ConfiguredDesktop::niri:
        return "~/.config/niri/config.kdl";
    case ConfiguredDesktop::other:
        break;
    }
    return {};
}

std::optional<std::string> hotkeyLine(ConfiguredDesktop desktop, const HotkeyShortcut& shortcut,
                                      std::string_view command) {
    // A shortcut without a required modifier, or whose key has no US keysym in the table, gets no
    // line.
    if (!shortcut.hasRequiredModifier()) return std::nullopt;
    const auto keysym = PortalShortcutTrigger::keysym(shortcut.keyCode);
    if (!keysym) return std::nullopt;
    const std::string run(command);
    switch (desktop) {
    case ConfiguredDesktop::sway:
    case ConfiguredDesktop::i3:
        return "bindsym " + modifiers(shortcut, {"Ctrl", "Mod1", "Shift", "Mod4"}, "+") + "+" + *keysym + " exec " +
               run;
    case ConfiguredDesktop::hyprland:
        // Hyprland separates modifiers by spaces and fields by commas: "bind = CTRL ALT, S, exec,
        // brindleaf --show-popover".
        return "bind = " + modifiers(shortcut, {"CTRL", "ALT", "SHIFT", "SUPER"}, " ") + ", " + upperLetter(*keysym) +
               ", exec, " + run;
    case ConfiguredDesktop::river:
        // The command is wrapped in single quotes so riverctl receives it as one argument.
        return "riverctl map normal " + modifiers(shortcut, {"Control", "Alt", "Shift", "Super"}, "+") + " " +
               upperLetter(*keysym) + " spawn '" + run + "'";
    case ConfiguredDesktop::labwc:
        // labwc's key attribute uses one-letter modifiers joined by dashes, as in "C-A-s".
        return "<keybind key=\"" + modifiers(shortcut, {"C", "A", "S", "W"}, "-") + "-" + *keysym +
               "\"><action name=\"Execute\" command=\"" + run + "\"/></keybind>";
    case ConfiguredDesktop::niri: {
        // niri takes the program and each argument as a string of its own.
        std::string arguments;
        std::size_t start = 0;
        // Splits on single spaces: "brindleaf --show-popover" becomes spawn "brindleaf"
        // "--show-popover".
        while (start < run.size()) {
            std::size_t end = run.find(' ', start);
            if (end == std::string::npos) end = run.size();
            arguments += " \"" + run.substr(start, end - start) + "\"";
            start = end + 1;
        }
        return modifiers(shortcut, {"Ctrl", "Alt", "Shift", "Super"}, "+") + "+" + upperLetter(*keysym) + " { spawn" +
               arguments + "; }";
    }
    case ConfiguredDesktop::other:
        break;
    }
    return std::nullopt;
}

// Defined through autostartLine so the two answers cannot disagree.
bool skipsAutostartEntries(ConfiguredDesktop desktop) { return autostartLine(desktop).has_value(); }

// Only sway, i3 and Hyprland get a line; every other desktop, other included, gets none.
std::optional<std::string> autostartLine(ConfiguredDesktop desktop) {
    switch (desktop) {
    case ConfiguredDesktop::sway:
    case ConfiguredDesktop::i3:
        return "exec brindleaf";
    case ConfiguredDesktop::hyprland:
        return "exec-once = brindleaf";
    default:
        return std::nullopt;
    }
}

} // namespace brindleaf::DesktopConfigLines
