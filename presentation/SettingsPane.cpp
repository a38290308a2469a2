/*
 * Maps each settings tab to its raw text and back; the parse walks allSettingsPanes through
 * toString, so both directions share one table of texts.
 */
#include "presentation/SettingsPane.hpp"

namespace brindleaf {

std::string_view toString(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::general:
        return "general";
    case SettingsPane::agents:
        return "agents";
    case SettingsPane::machines:
        return "machines";
    case SettingsPane::iCloud:
        return "iCloud";
    case SettingsPane::diagnostics:
        return "diagnostics";
    case SettingsPane::about:
        return "about";
    }
    // Reached only for a value outside the six enumerators, which falls back to the first tab's
    // text.
    return "general";
}

std::optional<SettingsPane> settingsPaneFromString(std::string_view raw) {
    for (SettingsPane pane : allSettingsPanes)
        if (toString(pane) == raw) return pane;
    return std::nullopt;
}

} // namespace brindleaf
