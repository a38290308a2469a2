// The working colour: the desktop's accent while it stands out from the
// window colour, else the blue of the appearance.
#include "presentation/AccentColour.hpp"

#include <gtest/gtest.h>

#include <tuple>

using namespace brindleaf;
using Colour = PanelAppearance::Colour;

TEST(AccentColourTests, TheDesktopsAccentWhileItStandsOutThreeToOne) {
    const Colour black{0, 0, 0};
    const struct {
        const char* what;
        Colour accent, window;
        Appearance appearance;
        Colour shown;
    } cases[] = {
        {"qt6ct's darker: #12608a on #202a31", {18, 96, 138}, {32, 42, 49}, Appearance::dark, AccentColour::darkBlue},
        {"the dark palette's own blue", {10, 132, 255}, {30, 30, 30}, Appearance::dark, {10, 132, 255}},
        {"Fusion's light highlight on its window", {48, 140, 198}, {239, 239, 239}, Appearance::light, {48, 140, 198}},
        {"a pale highlight on a light window",
         {160, 200, 240},
         {239, 239, 239},
         Appearance::light,
         AccentColour::lightBlue},
        // Grey 89 on black stands out 2.998:1, grey 90 3.04:1.
        {"just under 3:1", {89, 89, 89}, black, Appearance::dark, AccentColour::darkBlue},
        {"just over 3:1", {90, 90, 90}, black, Appearance::dark, {90, 90, 90}},
    };
    for (const auto& c : cases) {
        const Colour shown = AccentColour::legible(c.accent, c.window, c.appearance);
        EXPECT_EQ(std::tie(shown.red, shown.green, shown.blue), std::tie(c.shown.red, c.shown.green, c.shown.blue))
            << c.what;
    }
    // Each blue stands out on its appearance's usual window colours.
    EXPECT_GE(PanelAppearance::contrastRatio(AccentColour::darkBlue, {32, 42, 49}), 3.0);
    EXPECT_GE(PanelAppearance::contrastRatio(AccentColour::lightBlue, {255, 255, 255}), 3.0);
}
