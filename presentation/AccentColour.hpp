#pragma once

#include "presentation/Appearance.hpp"
#include "presentation/PanelAppearance.hpp"

namespace brindleaf::AccentColour {

// The blue the working state is drawn in where the desktop's own accent
// cannot serve: a light and a dark shade that each stand out 4:1 on their
// appearance's window colours.
inline constexpr PanelAppearance::Colour lightBlue{0, 122, 255};
inline constexpr PanelAppearance::Colour darkBlue{10, 132, 255};

// The desktop's accent (the palette's highlight) as the working colour: kept
// while it stands out from the window colour by 3:1 (the least for large
// text and symbols), else the blue of the appearance. A dark theme whose
// highlight is a deep blue (qt6ct's "darker", #12608a on #202a31, 2.1:1)
// would leave the working count and dots hard to see.
PanelAppearance::Colour legible(PanelAppearance::Colour accent, PanelAppearance::Colour window, Appearance appearance);

} // namespace brindleaf::AccentColour
