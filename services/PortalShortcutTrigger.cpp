/*
 * Converts between a HotkeyShortcut and the text form of a shortcut trigger, and checks whether a
 * desktop's free-form shortcut description names a given shortcut. Both directions go through one
 * table of key places, unshifted US keysym names and printed characters: HotkeyKeyTable maps a key
 * code to its XKB key name, and that name is looked up here. Triggers use fixed upper-case
 * modifier names joined by "+", while descriptions match case-insensitively and accept several
 * spellings per modifier.
 */
#include "services/PortalShortcutTrigger.hpp"

#include "services/HotkeyKeyTable.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace brindleaf {

namespace {

// One row per supported key; a key not listed has no trigger and no keysym.
struct KeysymEntry {
    std::string_view xkbKeyName; // the key's place ("AC02")
    std::string_view keysym;     // its keysym name unshifted on a US layout ("s")
    std::string_view text;       // what it prints there, empty for none
};

// Searched linearly, first match winning. Rows with empty text, such as space and the function
// keys, give usKeyText nothing and can be matched in describes only by keysym or key name.
constexpr KeysymEntry keysyms[] = {
    {"AC01", "a", "A"},
    {"AC02", "s", "S"},
    {"AC03", "d", "D"},
    {"AC04", "f", "F"},
    {"AC05", "g", "G"},
    {"AC06", "h", "H"},
    {"AC07", "j", "J"},
    {"AC08", "k", "K"},
    {"AC09", "l", "L"},
    {"AC10", "semicolon", ";"},
    {"AC11", "apostrophe", "'"},
    {"AB01", "z", "Z"},
    {"AB02", "x", "X"},
    {"AB03", "c", "C"},
    {"AB04", "v", "V"},
    {"AB05", "b", "B"},
    {"AB06", "n", "N"},
    {"AB07", "m", "M"},
    {"AB08", "comma", ","},
    {"AB09", "period", "."},
    {"AB10", "slash", "/"},
    {"AD01", "q", "Q"},
    {"AD02", "w", "W"},
    {"AD03", "e", "E"},
    {"AD04", "r", "R"},
    {"AD05", "t", "T"},
    {"AD06", "y", "Y"},
    {"AD07", "u", "U"},
    {"AD08", "i", "I"},
    {"AD09", "o", "O"},
    {"AD10", "p", "P"},
    {"AD11", "bracketleft", "["},
    {"AD12", "bracketright", "]"},
    {"AE01", "1", "1"},
    {"AE02", "2", "2"},
    {"AE03", "3", "3"},
    {"AE04", "4", "4"},
    {"AE05", "5", "5"},
    {"AE06", "6", "6"},
    {"AE07", "7", "7"},
    {"AE08", "8", "8"},
    {"AE09", "9", "9"},
    {"AE10", "0", "0"},
    {"AE11", "minus", "-"},
    {"AE12", "equal", "="},
    {"TLDE", "grave", "`"},
    {"BKSL", "backslash", "\\"},
    {"LSGT", "less", "<"},
    {"SPCE", "space", ""},
    {"RTRN", "Return", ""},
    {"TAB", "Tab", ""},
    {"BKSP", "BackSpace", ""},
    {"ESC", "Escape", ""},
    {"INS", "Insert", ""},
    {"DELE", "Delete", ""},
    {"HOME", "Home", ""},
    {"END", "End", ""},
    {"PGUP", "Prior", ""},
    {"PGDN", "Next", ""},
    {"LEFT", "Left", ""},
    {"RGHT", "Right", ""},
    {"UP", "Up", ""},
    {"DOWN", "Down", ""},
    {"COMP", "Menu", ""},
    {"FK01", "F1", ""},
    {"FK02", "F2", ""},
    {"FK03", "F3", ""},
    {"FK04", "F4", ""},
    {"FK05", "F5", ""},
    {"FK06", "F6", ""},
    {"FK07", "F7", ""},
    {"FK08", "F8", ""},
    {"FK09", "F9", ""},
    {"FK10", "F10", ""},
    {"FK11", "F11", ""},
    {"FK12", "F12", ""},
    {"FK13", "F13", ""},
    {"FK14", "F14", ""},
    {"FK15", "F15", ""},
    {"FK16", "F16", ""},
    {"FK17", "F17", ""},
    {"FK18", "F18", ""},
    {"FK19", "F19", ""},
    {"FK20", "F20", ""},
    {"KP0", "KP_0", ""},
    {"KP1", "KP_1", ""},
    {"KP2", "KP_2", ""},
    {"KP3", "KP_3", ""},
    {"KP4", "KP_4", ""},
    {"KP5", "KP_5", ""},
    {"KP6", "KP_6", ""},
    {"KP7", "KP_7", ""},
    {"KP8", "KP_8", ""},
    {"KP9", "KP_9", ""},
    {"KPDL", "KP_Decimal", ""},
    {"KPMU", "KP_Multiply", ""},
    {"KPAD", "KP_Add", ""},
    {"KPDV", "KP_Divide", ""},
    {"KPSU", "KP_Subtract", ""},
    {"KPEQ", "KP_Equal", ""},
    {"KPEN", "KP_Enter", ""},
    {"VOL+", "XF86AudioRaiseVolume", ""},
    {"VOL-", "XF86AudioLowerVolume", ""},
    {"MUTE", "XF86AudioMute", ""},
};

struct ModifierEntry {
    std::string_view name;
    std::uint32_t carbon;
};

// In the order the trigger names them.
constexpr ModifierEntry triggerModifiers[] = {
    {"SHIFT", HotkeyShortcut::shiftModifier},
    {"CTRL", HotkeyShortcut::controlModifier},
    {"ALT", HotkeyShortcut::optionModifier},
    {"LOGO", HotkeyShortcut::commandModifier},
};

// The names a desktop's description may give a modifier (Qt's and ours), lower case.
constexpr ModifierEntry describedModifiers[] = {
    {"shift", HotkeyShortcut::shiftModifier},     {"ctrl", HotkeyShortcut::controlModifier},
    {"control", HotkeyShortcut::controlModifier}, {"alt", HotkeyShortcut::optionModifier},
    {"meta", HotkeyShortcut::commandModifier},    {"super", HotkeyShortcut::commandModifier},
    {"logo", HotkeyShortcut::commandModifier},
};

// Splits on "+" keeping empty parts: "CTRL+ALT+s" gives CTRL, ALT, s; "CTRL+" gives CTRL and an
// empty last part that callers reject; "CTRL++" gives CTRL and "+" through the special case below;
// "" gives one empty part.
std::vector<std::string_view> splitOnPlus(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto plus = text.find('+', start);
        // A key that is "+" itself ends the text with an empty part after a "+".
        if (plus == start && plus + 1 == text.size()) {
            parts.push_back(text.substr(plus));
            break;
        }
        if (plus == std::string_view::npos) plus = text.size();
        parts.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    return parts;
}

// Lowers ASCII letters byte by byte, each cast through unsigned char before tolower.
std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Two steps: HotkeyKeyTable gives the key's XKB name, then the table gives its row; a code unknown
// to either yields nullptr.
const KeysymEntry* entryOfKeyCode(std::uint32_t keyCode) {
    auto name = HotkeyKeyTable::keyName(keyCode);
    if (!name) return nullptr;
    for (const auto& entry : keysyms) {
        if (entry.xkbKeyName == *name) return &entry;
    }
    return nullptr;
}

} // namespace

// Appends each set modifier in SHIFT, CTRL, ALT, LOGO order, then the keysym; control and shift
// with key AC02 give "SHIFT+CTRL+s".
std::optional<std::string> PortalShortcutTrigger::of(const HotkeyShortcut& shortcut) {
    if (!shortcut.hasRequiredModifier()) return std::nullopt;
    const auto* entry = entryOfKeyCode(shortcut.keyCode);
    if (!entry) return std::nullopt;
    std::string trigger;
    for (const auto& modifier : triggerModifiers) {
        if (shortcut.carbonModifiers & modifier.carbon) trigger += std::string(modifier.name) + "+";
    }
    return trigger + std::string(entry->keysym);
}

// Every part but the last must be an exact upper-case trigger modifier name, and the last a keysym
// in the table; "ctrl+s" fails because "ctrl" is not listed. A repeated modifier only sets its bit
// again.
std::optional<HotkeyShortcut> PortalShortcutTrigger::parse(std::string_view trigger) {
    const auto parts = splitOnPlus(trigger);
    if (parts.empty() || parts.back().empty()) return std::nullopt;
    HotkeyShortcut shortcut;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto* found = std::find_if(std::begin(triggerModifiers), std::end(triggerModifiers),
                                         [&](const ModifierEntry& entry) { return entry.name == parts[i]; });
        if (found == std::end(triggerModifiers)) return std::nullopt;
        shortcut.carbonModifiers |= found->carbon;
    }
    for (const auto& entry : keysyms) {
        if (entry.keysym != parts.back()) continue;
        // The first row with that keysym decides; if HotkeyKeyTable has no code for its key name,
        // parsing fails without trying further rows.
        auto code = HotkeyKeyTable::keyCode(entry.xkbKeyName);
        if (!code) return std::nullopt;
        shortcut.keyCode = *code;
        return shortcut;
    }
    return std::nullopt;
}

// Modifier names compare case-insensitively and must give exactly the shortcut's set, no more and
// no fewer. The key may be named by the shortcut's keyName, its keysym or its US printed
// character, so "Ctrl+Alt+;" and "ctrl+alt+semicolon" both describe control and alt with key AC10.
bool PortalShortcutTrigger::describes(std::string_view description, const HotkeyShortcut& shortcut) {
    const auto parts = splitOnPlus(description);
    if (parts.empty() || parts.back().empty()) return false;
    std::uint32_t modifiers = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto name = lower(parts[i]);
        const auto* found = std::find_if(std::begin(describedModifiers), std::end(describedModifiers),
                                         [&](const ModifierEntry& entry) { return entry.name == name; });
        if (found == std::end(describedModifiers)) return false;
        modifiers |= found->carbon;
    }
    if (modifiers != shortcut.carbonModifiers) return false;
    const auto key = lower(parts.back());
    if (key == lower(shortcut.keyName())) return true;
    const auto* entry = entryOfKeyCode(shortcut.keyCode);
    return entry && (key == lower(entry->keysym) || (!entry->text.empty() && key == lower(entry->text)));
}

// The unshifted US keysym name, such as "s" or "Return", as DesktopConfigLines writes it into
// binding lines.
std::optional<std::string> PortalShortcutTrigger::keysym(std::uint32_t keyCode) {
    const auto* entry = entryOfKeyCode(keyCode);
    if (!entry) return std::nullopt;
    return std::string(entry->keysym);
}

// Looks up by XKB key name directly; a known key that prints nothing and an unknown name both give
// nullopt.
std::optional<std::string> PortalShortcutTrigger::usKeyText(std::string_view xkbKeyName) {
    for (const auto& entry : keysyms) {
        if (entry.xkbKeyName == xkbKeyName) {
            if (entry.text.empty()) return std::nullopt;
            return std::string(entry.text);
        }
    }
    return std::nullopt;
}

} // namespace brindleaf
