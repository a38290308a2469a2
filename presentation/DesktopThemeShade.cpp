/*
 * Decides light or dark from an ordered set of desktop settings texts. read() loads them from
 * fixed paths under the config folder together with the GTK_THEME value, and decide() tries each
 * source in turn, returning the first verdict. Each source is parsed with the small INI reader
 * iniValue and judged by ofThemeName, which looks for "dark" in a name. A source that is missing
 * or says nothing passes to the next one; when none speaks the result is empty.
 */
#include "presentation/DesktopThemeShade.hpp"

#include "core/TextUtils.hpp"

#include <cctype>
#include <fstream>
#include <sstream>

namespace brindleaf::DesktopThemeShade {

namespace {

// Also strips the '\r' of CRLF line endings, so Windows-style files parse the same.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Case-insensitive; any other value, such as "false" or "0", counts as false.
bool isTrue(std::string_view value) {
    const auto text = lowercased(value);
    return text == "1" || text == "true" || text == "yes";
}

// A true prefer-dark flag decides dark outright, but a false one does not decide light:
// prefer-dark=0 with gtk-theme-name=Adwaita-dark still gives dark.
std::optional<Appearance> ofGtkSettings(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (auto preferDark = iniValue(*text, "Settings", "gtk-application-prefer-dark-theme");
        preferDark && isTrue(*preferDark))
        return Appearance::dark;
    if (auto name = iniValue(*text, "Settings", "gtk-theme-name"); name && !name->empty()) return ofThemeName(*name);
    return std::nullopt;
}

std::optional<Appearance> ofQtctConfig(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto custom = iniValue(*text, "Appearance", "custom_palette");
    const auto scheme = iniValue(*text, "Appearance", "color_scheme_path");
    // The file speaks only with custom_palette true and a scheme path set; the verdict rests on
    // the scheme file's name alone, so ".../colors/darker.conf" yields "darker.conf", which is
    // dark.
    if (!custom || !isTrue(*custom) || !scheme || scheme->empty()) return std::nullopt;
    return ofThemeName(std::filesystem::path(*scheme).filename().string());
}

// Nothing is returned only when the file cannot be opened; an empty file gives empty text.
std::optional<std::string> fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Settings files are small; a larger one is read no further.
    constexpr std::size_t limit = 256 * 1024;
    std::string buffer(limit, '\0');
    in.read(buffer.data(), static_cast<std::streamsize>(limit));
    // Shrinks the 256 KiB buffer to the bytes actually read.
    buffer.resize(static_cast<std::size_t>(in.gcount()));
    return buffer;
}

} // namespace

Appearance ofThemeName(std::string_view name) {
    // A substring match, so "Darkly" and "BreezeDark" are dark too.
    return lowercased(name).find("dark") != std::string::npos ? Appearance::dark : Appearance::light;
}

// Scans line by line; each header line resets whether later keys count, so a header of another
// name ends the section. Keys compare exactly after trimming, and the first match is returned even
// if the key repeats later.
std::optional<std::string> iniValue(std::string_view text, std::string_view section, std::string_view key) {
    bool inSection = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            // A malformed header such as "[Settings" also ends the section.
            inSection = line.size() >= 2 && line.back() == ']' && line.substr(1, line.size() - 2) == section;
            continue;
        }
        const auto equals = line.find('=');
        if (!inSection || equals == std::string_view::npos || trimmed(line.substr(0, equals)) != key) continue;
        auto value = trimmed(line.substr(equals + 1));
        // Strips one pair of surrounding double quotes: "\"Adwaita\"" gives Adwaita.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<Appearance> decide(const Sources& sources) {
    // A non-empty GTK_THEME always decides and never falls through to the files.
    if (sources.gtkThemeVariable && !sources.gtkThemeVariable->empty()) {
        const std::string& theme = *sources.gtkThemeVariable;
        const auto colon = theme.find(':');
        // "Adwaita:dark" is dark by its variant; otherwise the part before the colon is judged, so
        // "Adwaita:light" is light and "Adwaita-dark" without a colon is dark.
        if (colon != std::string::npos && lowercased(theme.substr(colon + 1)) == "dark") return Appearance::dark;
        return ofThemeName(theme.substr(0, colon));
    }
    for (const auto* gtk : {&sources.gtk4Settings, &sources.gtk3Settings}) {
        if (auto shade = ofGtkSettings(*gtk)) return shade;
    }
    for (const auto* qtct : {&sources.qt6ctConfig, &sources.qt5ctConfig}) {
        if (auto shade = ofQtctConfig(*qtct)) return shade;
    }
    // Only a non-empty ColorScheme decides; otherwise no source has spoken.
    if (sources.kdeGlobals) {
        if (auto scheme = iniValue(*sources.kdeGlobals, "General", "ColorScheme"); scheme && !scheme->empty())
            return ofThemeName(*scheme);
    }
    return std::nullopt;
}

Sources read(const std::filesystem::path& configHome, const char* gtkThemeVariable) {
    Sources sources;
    if (gtkThemeVariable) sources.gtkThemeVariable = gtkThemeVariable;
    // With an empty configHome no files are read, and only the variable can decide.
    if (configHome.empty()) return sources;
    sources.gtk4Settings = fileText(configHome / "gtk-4.0" / "settings.ini");
    sources.gtk3Settings = fileText(configHome / "gtk-3.0" / "settings.ini");
    sources.qt6ctConfig = fileText(configHome / "qt6ct" / "qt6ct.conf");
    sources.qt5ctConfig = fileText(configHome / "qt5ct" / "qt5ct.conf");
    sources.kdeGlobals = fileText(configHome / "kdeglobals");
    return sources;
}

} // namespace brindleaf::DesktopThemeShade
