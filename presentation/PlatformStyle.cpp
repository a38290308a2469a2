/*
 * Maps the app's theme colours, text styles and focus ring onto Qt. Colours resolve against a
 * palette, and the lightness of its Window colour decides between dark and light. Fonts start from
 * the application font with a rounded pixel size. color() is the hub: label roles take WindowText
 * and fade it, the accent role asks AccentColour for a legible variant of Highlight against
 * Window, and the remaining roles pick one of two fixed RGB values by appearance. drawFocusRing
 * takes its pen colour from color(), so the ring follows the same palette as the text, and the two
 * fixed palettes supply light and dark defaults.
 */
#include "presentation/PlatformStyle.hpp"

#include "presentation/AccentColour.hpp"
#include "presentation/FocusRing.hpp"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace brindleaf::PlatformStyle {

// Lightness below the midpoint counts as dark, so a Window colour at exactly 0.5 counts as light.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

Appearance appearance(const QPalette& palette) { return isDark(palette) ? Appearance::dark : Appearance::light; }

// Each component is narrowed to float for fromRgbF, and the role field plays no part here.
QColor toQColor(const ThemeColor& fixed) {
    return QColor::fromRgbF(static_cast<float>(fixed.red), static_cast<float>(fixed.green),
                            static_cast<float>(fixed.blue), static_cast<float>(fixed.alpha));
}

QColor color(const ThemeColor& themeColor, const QPalette& palette) {
    const bool dark = isDark(palette);
    QColor base;
    // A multiplier applied on top of the base colour's own alpha and the ThemeColor's alpha; only
    // the label roles lower it.
    double opacity = 1;
    switch (themeColor.role) {
    case ThemeColor::Role::fixed:
        // Fixed colours bypass the palette and the opacity step, so themeColor.alpha is applied
        // once, inside toQColor.
        return toQColor(themeColor);
    case ThemeColor::Role::primaryLabel:
        base = palette.color(QPalette::WindowText);
        break;
    case ThemeColor::Role::secondaryLabel:
        base = palette.color(QPalette::WindowText);
        // Example with the dark palette: WindowText alpha 217/255 is about 0.851, and times 0.55
        // that gives about 0.468, which is then multiplied by themeColor.alpha.
        opacity = 0.55;
        break;
    case ThemeColor::Role::tertiaryLabel:
        base = palette.color(QPalette::WindowText);
        opacity = 0.3;
        break;
    case ThemeColor::Role::accent: {
        // Keeps only red, green and blue as bytes, so the Colour handed to AccentColour carries no
        // alpha.
        const auto opaque = [](const QColor& c) {
            return PanelAppearance::Colour{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                                           static_cast<std::uint8_t>(c.blue())};
        };
        const auto chosen = AccentColour::legible(opaque(palette.color(QPalette::Highlight)),
                                                  opaque(palette.color(QPalette::Window)), appearance(palette));
        // The chosen accent is built opaque, so only opacity and themeColor.alpha set its final
        // alpha.
        base = QColor(chosen.red, chosen.green, chosen.blue);
        break;
    }
    case ThemeColor::Role::orange:
        // Each hue has one value per appearance, and the choice follows isDark rather than any
        // palette entry.
        base = dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
        break;
    case ThemeColor::Role::green:
        base = dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
        break;
    }
    // The alphas multiply together; for example, an opaque orange with themeColor.alpha 0.5 ends
    // at alpha 0.5.
    base.setAlphaF(static_cast<float>(base.alphaF() * opacity * themeColor.alpha));
    return base;
}

QFont font(double pixelSize, QFont::Weight weight) {
    QFont f = QGuiApplication::font();
    // Rounds to the nearest whole pixel and clamps at 1 so the pixel size stays positive; 13.5
    // becomes 14 and 0.4 becomes 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    f.setWeight(weight);
    return f;
}

QFont font(TextStyle style, QFont::Weight weight) {
    // Only a headline asked for at Normal weight is raised to DemiBold; any other weight passed in
    // is kept as given.
    if (style == TextStyle::headline && weight == QFont::Normal) weight = QFont::DemiBold;
    return font(textStyleSize(style), weight);
}

TextLineLayout::Line textLine(const QFont& font) {
    const QFontMetricsF metrics(font);
    // Uses the float metrics, so fractional ascent and descent reach TextLineLayout without
    // rounding.
    return TextLineLayout::line(metrics.ascent(), metrics.descent());
}

void drawFocusRing(QPainter& painter, const QRectF& bounds, double cornerRadius, const QPalette& palette) {
    const double inset = FocusRing::inset;
    // The ring sits inside bounds by inset, and its corner radius shrinks by the same amount so
    // the corners stay concentric; a radius smaller than the inset clamps to square corners.
    const double radius = std::max(0.0, cornerRadius - inset);
    QPainterPath ring;
    ring.addRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), radius, radius);
    // save and restore keep the antialiasing, brush and pen changes from leaking into the caller's
    // later painting.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color(FocusRing::color, palette), FocusRing::lineWidth));
    painter.drawPath(ring);
    painter.restore();
}

// Roles not set here keep QPalette's defaults; the Window grey of 236 has lightness above 0.5, so
// isDark reports light for this palette.
QPalette lightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(236, 236, 236));
    p.setColor(QPalette::WindowText, QColor(0, 0, 0, 217));
    p.setColor(QPalette::Base, QColor(255, 255, 255));
    p.setColor(QPalette::Text, QColor(0, 0, 0, 217));
    p.setColor(QPalette::Button, QColor(246, 246, 246));
    p.setColor(QPalette::ButtonText, QColor(0, 0, 0, 217));
    p.setColor(QPalette::Highlight, QColor(0, 122, 255));
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    return p;
}

// The Window colour here has lightness well below 0.5, so isDark reports dark for this palette.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(40, 40, 42));
    p.setColor(QPalette::WindowText, QColor(255, 255, 255, 217));
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::Text, QColor(255, 255, 255, 217));
    p.setColor(QPalette::Button, QColor(60, 60, 62));
    p.setColor(QPalette::ButtonText, QColor(255, 255, 255, 217));
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    return p;
}

} // namespace brindleaf::PlatformStyle
