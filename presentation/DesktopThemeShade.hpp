#pragma once

#include "presentation/Appearance.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brindleaf {

// Whether the desktop's theme is dark, from the GTK and Qt settings a desktop
// without a settings portal (sway, i3) still has: a panel in such a session
// mostly follows them. The first that says something decides:
//   1. $GTK_THEME ("Adwaita:dark");
//   2. GTK 4's, then GTK 3's settings.ini: gtk-application-prefer-dark-theme,
//      else gtk-theme-name;
//   3. qt6ct's, then qt5ct's custom palette (its colour scheme file's name);
//   4. KDE's colour scheme (kdeglobals, [General] ColorScheme).
// A theme name that holds "dark" (any case) is dark, any other light.
namespace DesktopThemeShade {

struct Sources {
    std::optional<std::string> gtkThemeVariable;
    std::optional<std::string> gtk4Settings;
    std::optional<std::string> gtk3Settings;
    std::optional<std::string> qt6ctConfig;
    std::optional<std::string> qt5ctConfig;
    std::optional<std::string> kdeGlobals;
};

std::optional<Appearance> decide(const Sources& sources);
// A theme or colour scheme by its name: "Adwaita-dark", "BreezeDark" and "darker.conf" are dark.
Appearance ofThemeName(std::string_view name);
// The value of `key` in `[section]` of an INI text, trimmed; absent when missing.
std::optional<std::string> iniValue(std::string_view text, std::string_view section, std::string_view key);

// Reads the files under the user's config folder ($XDG_CONFIG_HOME) and the
// variable. Blocks on the files: call it off the UI thread.
Sources read(const std::filesystem::path& configHome, const char* gtkThemeVariable);

} // namespace DesktopThemeShade

} // namespace brindleaf
