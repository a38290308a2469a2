/*
 * Maps each settings pane to its tab label, symbol name and place in allSettingsPanes, and keeps
 * the window's height rules as plain integer arithmetic, apart from any widget. paneAreaHeight
 * turns the panes' heights and a ScreenRoom into the height of the pane area; keptOnScreenTop
 * gives the top edge that ends a window's frame within the available area.
 */
#include "windows/SettingsWindowContent.hpp"

#include <algorithm>

namespace brindleaf::SettingsWindowContent {

std::string_view tabLabel(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::general:
        return "General";
    case SettingsPane::agents:
        return "Agents";
    case SettingsPane::machines:
        return "Machines";
    case SettingsPane::iCloud:
        // The status summary stays in a private record store on this computer.
        return "Sync";
    case SettingsPane::diagnostics:
        return "Diagnostics";
    case SettingsPane::about:
        return "About";
    }
    // Reached only for a value outside the enum; the caller then gets an empty view.
    return {};
}

std::string_view tabSymbol(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::general:
        return "gearshape";
    case SettingsPane::agents:
        return "terminal";
    case SettingsPane::machines:
        return "desktopcomputer";
    case SettingsPane::iCloud:
        return "icloud";
    case SettingsPane::diagnostics:
        return "stethoscope";
    case SettingsPane::about:
        return "info.circle";
    }
    return {};
}

// A pane missing from allSettingsPanes gives allSettingsPanes.size(), one past the last tab.
int tabIndex(SettingsPane pane) {
    return static_cast<int>(std::find(allSettingsPanes.begin(), allSettingsPanes.end(), pane) -
                            allSettingsPanes.begin());
}

int paneAreaHeight(const std::vector<int>& paneHeights, std::size_t selected, const ScreenRoom& room) {
    // Example: heights {300, 700}, selected 1, available 600, no frame reported yet, no Wayland,
    // tool bar 50: wanted 700, reserved 40 + 0 + 50 = 90, result min(700, max(510, 160)) = 510, so
    // that pane scrolls.
    if (paneHeights.empty()) return minimumPaneAreaHeight;
    const int wanted = room.compositorPlaces ? *std::max_element(paneHeights.begin(), paneHeights.end())
                                             : paneHeights[std::min(selected, paneHeights.size() - 1)];
    const int reserved = room.frameHeight.value_or(unknownFrameHeight) +
                         (room.compositorPlaces || room.panelsUnreported ? unreportedPanelHeight : 0) +
                         room.toolBarHeight;
    return std::min(wanted, std::max(room.availableHeight - reserved, minimumPaneAreaHeight));
}

bool panelsUnreported(bool xServerOfAWaylandCompositor, int availableHeight, int screenHeight) {
    return xServerOfAWaylandCompositor && availableHeight >= screenHeight;
}

int keptOnScreenTop(int frameTop, int frameHeight, int availableTop, int availableBottom) {
    // Example: top 500, height 400, area 0 to 800: 900 passes 800, so the top becomes max(0, 400)
    // = 400.
    if (frameTop + frameHeight <= availableBottom) return frameTop;
    return std::max(availableTop, availableBottom - frameHeight);
}

} // namespace brindleaf::SettingsWindowContent
