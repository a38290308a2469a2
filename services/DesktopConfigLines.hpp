#pragma once

#include "services/HotkeyShortcut.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brindleaf {

// The desktops whose own config file is where a user binds keys and starts
// programs at login: tiling window managers and compositors that offer
// applications no global shortcuts, and some that run no autostart entries.
enum class ConfiguredDesktop { sway, i3, hyprland, river, labwc, niri, other };

// What to write into such a desktop's config: the line that binds a key to
// one of Brindleaf's commands, and the line that starts Brindleaf at login.
namespace DesktopConfigLines {

// The command a hot key runs instead of the program's own key grab.
inline constexpr std::string_view panelCommand = "brindleaf --show-popover";
inline constexpr std::string_view windowCommand = "brindleaf --show-glance";

// The desktop of the session: by the variables each one sets (HYPRLAND_INSTANCE_SIGNATURE,
// SWAYSOCK, I3SOCK), else by XDG_CURRENT_DESKTOP's names (any case).
using Variable = std::function<std::optional<std::string>(const char* name)>;
ConfiguredDesktop identify(const Variable& variable);
// The desktop of this process's environment.
ConfiguredDesktop current();

// "sway", "i3", "Hyprland", "river", "labwc", "niri"; empty for others.
std::string_view name(ConfiguredDesktop desktop);
// Where its config lives ("~/.config/sway/config"); empty for others.
std::string_view configFile(ConfiguredDesktop desktop);

// The config line that runs `command` on the shortcut, as this desktop
// writes keys ("bindsym Ctrl+Mod1+Mod4+s exec brindleaf --show-popover");
// absent for other desktops and for a key without a name on a US layout.
std::optional<std::string> hotkeyLine(ConfiguredDesktop desktop, const HotkeyShortcut& shortcut,
                                      std::string_view command);

// Whether the desktop is known to start no XDG autostart entries by itself.
bool skipsAutostartEntries(ConfiguredDesktop desktop);
// The config line that starts Brindleaf at login ("exec brindleaf"); absent
// where the desktop starts autostart entries (or is not known).
std::optional<std::string> autostartLine(ConfiguredDesktop desktop);

} // namespace DesktopConfigLines

} // namespace brindleaf
