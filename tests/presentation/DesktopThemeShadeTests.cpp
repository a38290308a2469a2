// The darkness of the desktop's GTK or Qt theme, from the settings a session
// without a settings portal still has.
#include "presentation/DesktopThemeShade.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

namespace brindleaf {
namespace {

using DesktopThemeShade::Sources;
constexpr auto light = Appearance::light;
constexpr auto dark = Appearance::dark;
// The empty optional: no setting said light or dark.
constexpr std::optional<Appearance> none;

// From these cases, the Sources fields run in order: the GTK_THEME value, GTK 4 settings, GTK 3
// settings, qt6ct, qt5ct and the KDE file. A GTK_THEME value decides on its own: "Adwaita" gives
// light even over a GTK 4 file that prefers dark.
TEST(DesktopThemeShadeTests, TheFirstSettingThatSaysSomethingDecides) {
    const std::string preferDark = "[Settings]\ngtk-application-prefer-dark-theme=1\ngtk-theme-name=Adwaita\n";
    const std::string adwaitaDark = "[Settings]\ngtk-theme-name = Adwaita-dark\n";
    const std::string adwaita = "[Settings]\ngtk-application-prefer-dark-theme=false\ngtk-theme-name=Adwaita\n";
    const std::string silentGtk = "[Settings]\ngtk-font-name=Cantarell 11\n";
    const std::string darkerQt =
        "[Appearance]\ncustom_palette=true\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\n";
    const std::string stylePalette =
        "[Appearance]\ncustom_palette=false\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\n";
    const std::string breezeDark = "[General]\nColorScheme=BreezeDark\n";
    const struct {
        const char* name;
        Sources sources;
        std::optional<Appearance> shade;
    } cases[] = {
        {"nothing", {}, none},
        {"GTK_THEME variant", {"Adwaita:dark", adwaita, {}, {}, {}, {}}, dark},
        {"GTK_THEME name", {"Arc-Dark", {}, {}, {}, {}, {}}, dark},
        {"GTK_THEME light", {"Adwaita", preferDark, {}, {}, {}, {}}, light},
        {"prefer dark", {{}, {}, preferDark, {}, {}, {}}, dark},
        {"theme name", {{}, {}, adwaitaDark, {}, {}, {}}, dark},
        {"GTK 4 before 3", {{}, adwaita, adwaitaDark, {}, {}, {}}, light},
        {"silent GTK 4, then 3", {{}, silentGtk, adwaitaDark, {}, {}, {}}, dark},
        {"qt6ct palette", {{}, silentGtk, {}, darkerQt, {}, {}}, dark},
        {"qt6ct style's palette says nothing", {{}, {}, {}, stylePalette, {}, breezeDark}, dark},
        {"qt5ct", {{}, {}, {}, {}, darkerQt, {}}, dark},
        {"KDE colour scheme", {{}, {}, {}, {}, {}, breezeDark}, dark},
        {"KDE light", {{}, {}, {}, {}, {}, "[General]\nColorScheme=BreezeLight\n"}, light},
        {"another section", {{}, {}, "[Other]\ngtk-theme-name=Adwaita-dark\n", {}, {}, {}}, none},
    };
    // In "silent GTK 4, then 3", the font-only GTK 4 file says nothing, so GTK 3's Adwaita-dark
    // decides. A qt6ct file with custom_palette=false says nothing either, leaving KDE's
    // BreezeDark to decide. A theme key outside the [Settings] section is ignored.
    for (const auto& c : cases) EXPECT_EQ(DesktopThemeShade::decide(c.sources), c.shade) << c.name;
}

// The second argument to read stands for the GTK_THEME value, with nullptr meaning unset. An empty
// folder decides nothing. The GTK 3 file decides dark until a GTK_THEME of "Adwaita" overrides it
// with light.
TEST(DesktopThemeShadeTests, ReadsTheFilesUnderTheConfigFolder) {
    testing::TempDir folder;
    EXPECT_EQ(DesktopThemeShade::decide(DesktopThemeShade::read(folder.path(), nullptr)), none);
    folder.write("gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name=Nordic-darker\n");
    EXPECT_EQ(DesktopThemeShade::decide(DesktopThemeShade::read(folder.path(), nullptr)), dark);
    EXPECT_EQ(DesktopThemeShade::decide(DesktopThemeShade::read(folder.path(), "Adwaita")), light);
}

} // namespace
} // namespace brindleaf
