/*
 * Keeps the accent when it reaches 3:1 against the window colour, exactly 3:1 included; otherwise
 * returns the appearance's fixed blue.
 */
#include "presentation/AccentColour.hpp"

namespace brindleaf::AccentColour {

PanelAppearance::Colour legible(PanelAppearance::Colour accent, PanelAppearance::Colour window, Appearance appearance) {
    if (PanelAppearance::contrastRatio(accent, window) >= 3) return accent;
    return appearance == Appearance::dark ? darkBlue : lightBlue;
}

} // namespace brindleaf::AccentColour
