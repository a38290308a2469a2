/*
 * Maps each tray-icon option enum to its raw text and back. The toString overloads switch over
 * every case and return a fallback after the switch, which is reached only for a value cast from
 * an integer outside the enumerators. Each FromString function tries the enum's cases in order and
 * returns the one whose toString text equals the input, so the two directions cannot drift apart.
 * parseStatusIconRenderingMode is a separate, looser reader that also accepts an older spelling.
 */
#include "services/StatusIconOptions.hpp"

namespace brindleaf {

// A style outside the enum falls back to pulse, its first case.
std::string_view toString(StatusIconStyle style) {
    switch (style) {
    case StatusIconStyle::pulse:
        return "pulse";
    case StatusIconStyle::cloud:
        return "cloud";
    }
    return "pulse";
}

std::string_view toString(StatusIconRenderingMode mode) {
    switch (mode) {
    case StatusIconRenderingMode::monochrome:
        return "monochrome";
    case StatusIconRenderingMode::color:
        return "color";
    }
    return "monochrome";
}

std::string_view toString(StatusIconSizeOption size) {
    switch (size) {
    case StatusIconSizeOption::small:
        return "small";
    case StatusIconSizeOption::medium:
        return "medium";
    case StatusIconSizeOption::large:
        return "large";
    }
    // An out-of-range size falls back to medium, the middle option, not the first case.
    return "medium";
}

std::string_view toString(StatusIconPanelShade shade) {
    switch (shade) {
    case StatusIconPanelShade::automatic:
        return "automatic";
    case StatusIconPanelShade::dark:
        return "dark";
    case StatusIconPanelShade::light:
        return "light";
    }
    return "automatic";
}

std::optional<StatusIconPanelShade> statusIconPanelShadeFromString(std::string_view raw) {
    // The header declares no all-values array for panel shades, so the three cases are listed
    // here; a new shade must be added here as well as in its toString.
    for (auto shade : {StatusIconPanelShade::automatic, StatusIconPanelShade::dark, StatusIconPanelShade::light}) {
        if (toString(shade) == raw) return shade;
    }
    return std::nullopt;
}

std::optional<StatusIconStyle> statusIconStyleFromString(std::string_view raw) {
    for (auto style : allStatusIconStyles) {
        if (toString(style) == raw) return style;
    }
    return std::nullopt;
}

std::optional<StatusIconRenderingMode> statusIconRenderingModeFromString(std::string_view raw) {
    for (auto mode : allStatusIconRenderingModes) {
        if (toString(mode) == raw) return mode;
    }
    return std::nullopt;
}

std::optional<StatusIconSizeOption> statusIconSizeOptionFromString(std::string_view raw) {
    for (auto size : allStatusIconSizeOptions) {
        if (toString(size) == raw) return size;
    }
    return std::nullopt;
}

// Unlike statusIconRenderingModeFromString, this also takes "grayscale". The match is exact and
// case-sensitive, so "Color" or an empty string gives nullopt.
std::optional<StatusIconRenderingMode> parseStatusIconRenderingMode(std::string_view raw) {
    if (raw == "color") return StatusIconRenderingMode::color;
    if (raw == "monochrome" || raw == "grayscale") return StatusIconRenderingMode::monochrome;
    return std::nullopt;
}

} // namespace brindleaf
