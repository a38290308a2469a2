#pragma once

#include "presentation/SettingsPane.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace brindleaf {

// The settings window's tabs: label (also the window title while selected)
// and symbol per pane, and the panes' fixed width.
namespace SettingsWindowContent {

inline constexpr int paneWidth = 520;

std::string_view tabLabel(SettingsPane pane);
std::string_view tabSymbol(SettingsPane pane);
// The pane's place in the tab order.
int tabIndex(SettingsPane pane);

// The window's height on its screen. It takes the selected pane's height, but
// never more than the screen holds: a taller pane scrolls. Where the
// compositor places the windows (Wayland), the program can neither move the
// window back nor learn where it is, and a compositor keeps the top edge of a
// window that grows: there every pane takes the tallest pane's height, so a
// change of tab never changes the window's size.
//
// The frame (title bar) is what the window manager reported, or
// `unknownFrameHeight` before it has; a Wayland compositor does not report
// its panels either, so `unreportedPanelHeight` more is kept free there, and
// on the X server of a Wayland compositor that gives its X clients no work
// area (sway's XWayland: the screen's whole height under swaybar).
inline constexpr int unknownFrameHeight = 40;
inline constexpr int unreportedPanelHeight = 48;
// However small the screen, a pane shows at least this much of itself.
inline constexpr int minimumPaneAreaHeight = 160;

struct ScreenRoom {
    int availableHeight = 0;
    // Frame height as the window manager reported it; absent before it has.
    std::optional<int> frameHeight;
    bool compositorPlaces = false;
    // The tab bar above the panes.
    int toolBarHeight = 0;
    // Panels take room the available height does not leave out (panelsUnreported).
    bool panelsUnreported = false;
};

// Whether the panels go unreported on X: the X server is a Wayland
// compositor's and the height it calls available is the whole screen's.
bool panelsUnreported(bool xServerOfAWaylandCompositor, int availableHeight, int screenHeight);

// The height of the area under the tab bar that shows the selected pane.
int paneAreaHeight(const std::vector<int>& paneHeights, std::size_t selected, const ScreenRoom& room);
// Where a window that the program places keeps its top edge so that its
// frame (`frameTop`, `frameHeight`) ends on the screen's available area:
// moved up as far as needed, never above the area's top.
int keptOnScreenTop(int frameTop, int frameHeight, int availableTop, int availableBottom);

} // namespace SettingsWindowContent

} // namespace brindleaf
