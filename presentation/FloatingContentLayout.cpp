/*
 * Pure layout and colour rules for the floating window's content: the mood tile's colour, symbol
 * and tint, which list parts show, and how far the pulsing dot is into its animation, with time
 * folded into a back-and-forth leg and eased along a cubic Bézier found numerically.
 */
#include "presentation/FloatingContentLayout.hpp"

#include <cmath>

namespace brindleaf::FloatingContentLayout {

ThemeColor moodColor(StatusWording::Mood mood) {
    switch (mood) {
    case StatusWording::Mood::working:
        return ThemeColor::system(ThemeColor::Role::accent);
    case StatusWording::Mood::waiting:
        return ThemeColor::system(ThemeColor::Role::orange);
    case StatusWording::Mood::unavailable:
        // A green tile would read as all is well.
        return ThemeColor::system(ThemeColor::Role::secondaryLabel);
    case StatusWording::Mood::idle:
    case StatusWording::Mood::notUpdated:
        break;
    }
    return ThemeColor::system(ThemeColor::Role::green);
}

std::string tileSymbol(StatusWording::Mood mood) {
    return mood == StatusWording::Mood::unavailable ? "questionmark" : "checkmark";
}

double tileOpacity(bool hasActiveSessions) { return hasActiveSessions ? 0.16 : 0.12; }

ListParts listParts(std::size_t listedSessions, bool hasFarMachines) {
    // With no listed sessions but far machines, all three are true: the empty state shows beside
    // the machine heads.
    return {.empty = listedSessions == 0, .groups = listedSessions > 0 || hasFarMachines, .heads = hasFarMachines};
}

namespace {

// The standard ease-in-ease-out curve: the cubic Bézier through (0, 0),
// (0.42, 0), (0.58, 1) and (1, 1), read at x in [0, 1].
double easeInEaseOut(double x) {
    auto bezier = [](double p1, double p2, double t) {
        const double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    double low = 0;
    double high = 1;
    // The curve gives x and y as functions of t, so t is found by bisecting x(t) = x; 40 halvings
    // narrow t to below 1e-12.
    for (int i = 0; i < 40; ++i) {
        const double middle = (low + high) / 2;
        if (bezier(0.42, 0.58, middle) < x)
            low = middle;
        else
            high = middle;
    }
    // With y control points 0 and 1, x = 0.5 yields 0.5 by the curve's symmetry.
    return bezier(0, 1, (low + high) / 2);
}

} // namespace

double pulsePhase(double seconds) {
    // Non-finite, zero and negative times all read as rest.
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    const double cycle = std::fmod(seconds, 2 * pulseLeg);
    // Folds the loop into one leg from 0 to 1: at 0.45 s the leg is 0.5; at 1.2 s it is (1.8 −
    // 1.2) / 0.9 ≈ 0.67, on the way back.
    const double leg = cycle <= pulseLeg ? cycle / pulseLeg : (2 * pulseLeg - cycle) / pulseLeg;
    return easeInEaseOut(leg);
}

} // namespace brindleaf::FloatingContentLayout
