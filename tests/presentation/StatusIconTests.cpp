// The tray icons as images: sizes, tints, the trace and its dot, the cloud
// art and its decoding, and the geometry they are drawn from.
#include "presentation/AnimatedWebPDecoder.hpp"
#include "presentation/StatusIconFactory.hpp"
#include "presentation/StatusIconGeometry.hpp"
#include "tests/presentation/GuiApplication.hpp"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <webp/encode.h>
#include <webp/mux.h>

using namespace brindleaf;
using Style = StatusIconStyle;
using Mode = StatusIconRenderingMode;
using SizeOption = StatusIconSizeOption;

namespace {

// The average colour of the opaque pixels in a rectangle, and their count.
struct Ink {
    // Checks the icon sets the factory builds for each style, rendering mode and size by
    // inspecting their pixels, along with the geometry and WebP decoding they are built from.
    // inkIn reduces a region of an image to the count and mean colour of its nearly opaque pixels.
    // That lets tests check tint, hue and where ink sits without comparing exact images.
    // makeAnimation encodes a small lossless animated WebP in memory, used both as cloud art
    // passed through a loader and as direct decoder input. iconSet and trayIconSet are compared by
    // address or reference to show that repeated calls return the same objects.
    int count = 0;
    // -1 marks that no pixel was counted, so a hue of -1 means the area held no ink.
    double hue = -1;
    QColor mean;
};
Ink inkIn(const QImage& image, QRect area) {
    // Converting to ARGB32 makes pixelColor read the same layout whatever the source image's
    // format.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    long r = 0, g = 0, b = 0;
    Ink ink;
    // Clipping to the image means a rectangle that runs past an edge reads only pixels that exist.
    area = area.intersected(argb.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = argb.pixelColor(x, y);
            // Pixels with alpha under 200 are skipped, so anti-aliased edges do not pull the mean
            // toward their partial colour.
            if (c.alpha() < 200) continue;
            ++ink.count;
            r += c.red();
            g += c.green();
            b += c.blue();
        }
    if (ink.count) {
        // Each channel is averaged as an integer, and the hue in degrees comes from that mean
        // colour, not from an average of hues.
        ink.mean =
            QColor(static_cast<int>(r / ink.count), static_cast<int>(g / ink.count), static_cast<int>(b / ink.count));
        ink.hue = ink.mean.hueF() * 360;
    }
    return ink;
}

// An animated WebP of `count` frames, each a filled square at a different place.
std::string makeAnimation(int width, int height, int count) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, 0);
        for (int y = 2; y < 6; ++y)
            for (int x = i % (width - 4); x < i % (width - 4) + 4; ++x) {
                auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
                // Red 200 at full alpha; green and blue stay 0.
                p[0] = 200, p[3] = 255;
            }
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = width;
        picture.height = height;
        WebPPictureImportRGBA(&picture, rgba.data(), width * 4);
        // Frame i is stamped at i * 100 milliseconds.
        WebPAnimEncoderAdd(encoder, &picture, i * 100, &config);
        WebPPictureFree(&picture);
    }
    // The null picture ends the animation, and its timestamp sets how long the last frame lasts.
    WebPAnimEncoderAdd(encoder, nullptr, count * 100, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    // The bytes are copied into a std::string before the WebP buffer is cleared.
    std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return bytes;
}

} // namespace

TEST(StatusIconFactory, SizesTemplateFlagAndIdentityPerCombination) {
    brindleaf::testing::ensureGuiApplication();
    struct Case {
        Style style;
        SizeOption size;
        QSize points;
    } cases[] = {
        {Style::pulse, SizeOption::small, {20, 14}},  {Style::pulse, SizeOption::medium, {23, 16}},
        {Style::pulse, SizeOption::large, {28, 19}},  {Style::cloud, SizeOption::small, {22, 18}},
        {Style::cloud, SizeOption::medium, {30, 24}}, {Style::cloud, SizeOption::large, {36, 28}},
    };
    for (const auto& c : cases)
        for (Mode mode : allStatusIconRenderingModes) {
            const auto& set = StatusIconFactory::iconSet(c.style, mode, c.size);
            // Only the monochrome pulse is a template image; the cloud style is not one even in
            // monochrome.
            const bool isTemplate = c.style == Style::pulse && mode == Mode::monochrome;
            EXPECT_EQ(set.isTemplate, isTemplate);
            EXPECT_EQ(set.frameInterval, 0.1);
            EXPECT_EQ(set.running.size(), c.style == Style::pulse ? 16u : 16u);
            std::vector<StatusIconImageRef> all = set.running;
            all.push_back(set.idle);
            all.push_back(set.waiting);
            for (const auto& image : all) {
                // Every running frame and the idle and waiting images carry the point size, a 1x
                // image of that size, and a 2x image twice as large marked with ratio 2.
                EXPECT_EQ(image->pointSize, c.points);
                EXPECT_EQ(image->at1x.size(), c.points);
                EXPECT_EQ(image->at2x.size(), c.points * 2);
                EXPECT_EQ(image->at2x.devicePixelRatio(), 2);
                EXPECT_EQ(image->isTemplate, isTemplate);
            }
            EXPECT_EQ(set.running[3]->accessibleDescription, "Brindleaf: Working");
            EXPECT_EQ(set.idle->accessibleDescription, "Brindleaf: Idle");
            EXPECT_EQ(set.waiting->accessibleDescription, "Brindleaf: Waiting for You");
            // Asking again gives the very same images.
            const auto& again = StatusIconFactory::iconSet(c.style, mode, c.size);
            EXPECT_EQ(again.running[5], set.running[5]);
            EXPECT_EQ(again.idle, set.idle);
        }
}

TEST(StatusIconFactory, ColourPulseTraceDotAndPhase) {
    brindleaf::testing::ensureGuiApplication();
    const auto set = StatusIconFactory::buildIconSet(Style::pulse, Mode::color, SizeOption::large);
    const QImage running = set.running[0]->at2x;
    const Ink trace = inkIn(running, running.rect());
    ASSERT_GT(trace.count, 50);
    EXPECT_NEAR(trace.hue, 229, 8); // the running blue (0.3, 0.42, 0.96)
    const Ink idle = inkIn(set.idle->at2x, set.idle->at2x.rect());
    // The idle trace is nearly grey.
    EXPECT_LT(idle.mean.saturationF(), 0.1); // grey

    // The waiting dot is orange and sits in the top right corner (y-down).
    const QImage waiting = set.waiting->at2x;
    // The dot's box is 0.42 of the large pulse's 19-point height at 2x: 0.42 * 38 = 15.96,
    // truncated to 15 pixels.
    const int d = static_cast<int>(0.42 * 19 * 2);
    // A box inset by 3 pixels in the top right corner must hold orange ink. The same box in the
    // bottom right must hold none, shown by a hue of -1.
    const Ink corner = inkIn(waiting, QRect(waiting.width() - d + 3, 3, d - 6, d - 6));
    ASSERT_GT(corner.count, 10);
    EXPECT_NEAR(corner.hue, 35, 6);
    EXPECT_EQ(inkIn(waiting, QRect(waiting.width() - d + 3, waiting.height() - d + 3, d - 6, d - 6)).hue, -1);

    // Frame 15 is frame 0 slid left by a sixteenth of the width.
    const QImage first = set.running[0]->at2x.convertToFormat(QImage::Format_ARGB32);
    const QImage last = set.running[15]->at2x.convertToFormat(QImage::Format_ARGB32);
    EXPECT_NE(first, last);
    // 28 points at 2x is 56 pixels, and a sixteenth of that is 3.5, which lround takes to 4.
    const int shift = static_cast<int>(std::lround(28.0 * 2 / 16)); // 3.5 px, rounded
    int compared = 0, differing = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 4; x + shift < first.width() - 4; ++x) {
            ++compared;
            // A pixel counts as differing only when the alphas differ by more than 140, which
            // tolerates anti-aliasing. Fewer than one in fifty may differ.
            if (std::abs(qAlpha(first.pixel(x, y)) - qAlpha(last.pixel(x + shift, y))) > 140) ++differing;
        }
    EXPECT_LT(differing, compared / 50);
}

TEST(StatusIconFactory, MonochromePulseIsBlackAndTintsForThePanel) {
    brindleaf::testing::ensureGuiApplication();
    const auto& set = StatusIconFactory::iconSet(Style::pulse, Mode::monochrome, SizeOption::medium);
    // The opaque ink of the monochrome pulse averages to exactly black.
    EXPECT_EQ(inkIn(set.running[0]->at1x, set.running[0]->at1x.rect()).mean, QColor(Qt::black));
    // For a dark panel the template image becomes a copy that is not a template. Each strongly
    // opaque pixel in it has red 255.
    const auto dark = tintedForPanel(set.running[0], Appearance::dark);
    EXPECT_FALSE(dark->isTemplate);
    const QImage argb = dark->at2x.convertToFormat(QImage::Format_ARGB32);
    int maxAlpha = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            maxAlpha = std::max(maxAlpha, qAlpha(argb.pixel(x, y)));
            if (qAlpha(argb.pixel(x, y)) > 200) {
                EXPECT_EQ(qRed(argb.pixel(x, y)), 255);
            }
        }
    EXPECT_NEAR(maxAlpha, 217, 2); // white at 85 %
    const auto colour = StatusIconFactory::iconSet(Style::pulse, Mode::color, SizeOption::medium).running[0];
    // A colour image is passed back unchanged, as the very same reference.
    EXPECT_EQ(tintedForPanel(colour, Appearance::dark), colour);
}

TEST(StatusIconFactory, CloudWithoutArtFallsBackToThePulseIdle) {
    brindleaf::testing::ensureGuiApplication();
    // The loader finds no art, so the cloud set falls back to the pulse idle at the small pulse
    // size of 20 x 14. Its single running frame is the idle image itself.
    const auto none = [](const QString&) -> std::optional<QByteArray> { return std::nullopt; };
    const auto set = StatusIconFactory::buildIconSet(Style::cloud, Mode::color, SizeOption::small, none);
    EXPECT_FALSE(set.isTemplate);
    EXPECT_EQ(set.idle->pointSize, QSize(20, 14));
    EXPECT_EQ(set.waiting->pointSize, QSize(20, 14));
    ASSERT_EQ(set.running.size(), 1u);
    EXPECT_EQ(set.running[0], set.idle);
}

TEST(StatusIconFactory, CloudWorkingAndIdleShareOneCrop) {
    brindleaf::testing::ensureGuiApplication();
    // The working art sits left, the idle art right; both are cropped to their union.
    const auto loader = [](const QString& name) -> std::optional<QByteArray> {
        // The working art has two frames and the idle art one, chosen by whether the requested
        // name contains "working".
        const std::string bytes = makeAnimation(40, 40, name.contains("working") ? 2 : 1);
        return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    };
    const auto set = StatusIconFactory::buildIconSet(Style::cloud, Mode::monochrome, SizeOption::medium, loader);
    EXPECT_EQ(set.running.size(), 2u);
    EXPECT_EQ(set.idle->pointSize, QSize(30, 24));
    // Frame 0 (x 0-3) and frame 1 (x 1-4) with idle (x 0-3): the union is 5 x 4
    // pixels, fitted into 30 x 24: the ink fills the box's width.
    const Ink ink = inkIn(set.running[1]->at1x, QRect(0, 0, 30, 24));
    // More than 300 of the box's 720 pixels must be inked, a floor that an unscaled 4 x 4 square
    // could not reach.
    EXPECT_GT(ink.count, 30 * 10);
}

// The tray's sets: each image of the real-size set, pixel for pixel, in the
// middle of the style's canvas; its flags, texts and identities kept.
TEST(StatusIconFactory, TraySetsPutEveryImageUnscaledOnTheStylesCanvas) {
    brindleaf::testing::ensureGuiApplication();
    for (Style style : allStatusIconStyles)
        for (SizeOption size : allStatusIconSizeOptions) {
            const auto& source = StatusIconFactory::iconSet(style, Mode::monochrome, size);
            const auto& tray = StatusIconFactory::trayIconSet(style, Mode::monochrome, size);
            const auto canvas = StatusIconGeometry::trayCanvas(style);
            // A second call returns the same set object, by address.
            EXPECT_EQ(&StatusIconFactory::trayIconSet(style, Mode::monochrome, size), &tray);
            EXPECT_EQ(tray.isTemplate, source.isTemplate);
            EXPECT_EQ(tray.frameInterval, source.frameInterval);
            ASSERT_EQ(tray.running.size(), source.running.size());
            // Whether the first running frame is the idle image itself, as in the cloud fallback,
            // carries over to the tray set.
            EXPECT_EQ(tray.running.front() == tray.idle, source.running.front() == source.idle);
            const std::pair<StatusIconImageRef, StatusIconImageRef> pairs[] = {
                {source.idle, tray.idle}, {source.waiting, tray.waiting}, {source.running[7], tray.running[7]}};
            for (const auto& [from, to] : pairs) {
                EXPECT_EQ(to->pointSize, QSize(canvas.width, canvas.height));
                EXPECT_EQ(to->isTemplate, from->isTemplate);
                EXPECT_EQ(to->accessibleDescription, from->accessibleDescription);
                for (int ratio : {1, 2}) {
                    const QImage& a = from->forRatio(ratio);
                    const QImage& b = to->forRatio(ratio);
                    EXPECT_EQ(b.size(), QSize(canvas.width, canvas.height) * ratio);
                    EXPECT_EQ(b.devicePixelRatio(), ratio);
                    // trayPlacement gives where the source sits on the canvas. Copying the
                    // source's size from that spot must give back the source exactly, at both
                    // ratios.
                    const auto at = StatusIconGeometry::trayPlacement(a.width(), a.height(), b.width(), b.height());
                    EXPECT_EQ(b.copy(at.x, at.y, a.width(), a.height()).convertToFormat(QImage::Format_ARGB32),
                              a.convertToFormat(QImage::Format_ARGB32))
                        << toString(style) << " " << toString(size) << " at " << ratio << "x";
                }
            }
        }
}

TEST(AnimatedWebPDecoder, BoundsAndTruncation) {
    const std::string whole = makeAnimation(16, 16, 5);
    const auto decoded = AnimatedWebPDecoder::decode(whole);
    EXPECT_EQ(decoded.width, 16);
    EXPECT_EQ(decoded.canvases.size(), 5u);
    // Cut in the middle of the last frame: the whole frames before it stay.
    const auto cut = AnimatedWebPDecoder::decode(whole.substr(0, whole.size() - 10));
    // Cutting 10 bytes loses the last frame and may lose more, so only 3 or 4 frames are required,
    // and frame 0 must match the whole decode.
    EXPECT_GE(cut.canvases.size(), 3u);
    EXPECT_LT(cut.canvases.size(), 5u);
    if (!cut.canvases.empty()) {
        EXPECT_EQ(cut.canvases[0], decoded.canvases[0]);
    }
    // Twenty bytes hold no whole frame, and text that is not WebP decodes to no frames.
    EXPECT_TRUE(AnimatedWebPDecoder::decode(whole.substr(0, 20)).canvases.empty());
    EXPECT_TRUE(AnimatedWebPDecoder::decode("not a webp file at all").canvases.empty());
    // A width of 1024 decodes but 1025 gives no frames at all, while 300 frames are cut to the
    // first 256.
    EXPECT_TRUE(AnimatedWebPDecoder::decode(makeAnimation(1025, 8, 1)).canvases.empty());
    EXPECT_EQ(AnimatedWebPDecoder::decode(makeAnimation(1024, 8, 1)).canvases.size(), 1u);
    EXPECT_EQ(AnimatedWebPDecoder::decode(makeAnimation(8, 8, 300)).canvases.size(), 256u);
}

TEST(StatusIconGeometry, OpaqueBoundsAndSharedCrop) {
    std::vector<std::uint8_t> a(8 * 6 * 4, 0), b(8 * 6 * 4, 0);
    // Sets the alpha byte of pixel (x, y) in an RGBA buffer 8 pixels wide.
    auto alpha = [](std::vector<std::uint8_t>& px, int x, int y, int value) { px[(y * 8 + x) * 4 + 3] = value; };
    alpha(a, 1, 1, 9);
    alpha(a, 6, 0, 8); // alpha 8 does not count
    alpha(b, 3, 4, 255);
    using G = StatusIconGeometry::PixelRect;
    // Alpha 9 counts and alpha 8 does not, so a's bounds are the single pixel at x 1, y 1, 1 x 1
    // in size.
    EXPECT_EQ(StatusIconGeometry::opaqueBounds(a.data(), 8, 6, 32), (G{1, 1, 1, 1}));
    const StatusIconGeometry::FramePixels fa{a.data(), 8, 6, 32}, fb{b.data(), 8, 6, 32};
    // The union of (1, 1) and (3, 4) spans x 1 to 3 and y 1 to 4, giving x 1, y 1, width 3, height
    // 4.
    EXPECT_EQ(StatusIconGeometry::sharedOpaqueBounds({fa, fb}), (G{1, 1, 3, 4}));
    // Frames of different widths have no shared bounds, which gives nullopt.
    EXPECT_EQ(StatusIconGeometry::sharedOpaqueBounds({fa, {b.data(), 4, 6, 16}}), std::nullopt);
    std::vector<std::uint8_t> full(8 * 6 * 4, 255);
    // A frame that is fully opaque also gives nullopt.
    EXPECT_EQ(StatusIconGeometry::sharedOpaqueBounds({{full.data(), 8, 6, 32}}), std::nullopt);
    // Fitting 10 x 10 into 30 x 24 scales it to 24 x 24, limited by the height. Centring it gives
    // x = (30 - 24) / 2 = 3 and y = 0.
    const auto placed = StatusIconGeometry::fittedRect(10, 10, 30, 24);
    EXPECT_EQ(placed, (StatusIconGeometry::Rect{3, 0, 24, 24}));
}

TEST(StatusIconGeometry, EverySizeGoesToTheTrayOnASquareAsWideAsTheLargeSize) {
    using S = StatusIconGeometry::Size;
    // Each tray canvas is a square as wide as the style's large size: 28 for the pulse and 36 for
    // the cloud.
    EXPECT_EQ(StatusIconGeometry::trayCanvas(Style::pulse), (S{28, 28}));
    EXPECT_EQ(StatusIconGeometry::trayCanvas(Style::cloud), (S{36, 36}));
    using P = StatusIconGeometry::PixelRect;
    const struct {
        int w, h, cw, ch;
        P placed;
    } cases[] = {
        {20, 14, 28, 28, {4, 7, 20, 14}},  // pulse small at 1x
        {40, 28, 56, 56, {8, 14, 40, 28}}, // and at 2x, exactly centred
        {23, 16, 28, 28, {3, 6, 23, 16}},  // pulse medium: 2.5 rounds away from zero
        {46, 32, 56, 56, {5, 12, 46, 32}}, // at 2x
        {28, 19, 28, 28, {0, 5, 28, 19}},  // the large size spans the canvas's width: 4.5 rounds to 5
        {22, 18, 36, 36, {7, 9, 22, 18}},  // cloud small
        {20, 14, 36, 36, {8, 11, 20, 14}}, // the pulse idle a cloud set falls back to
        {30, 20, 28, 28, {-1, 4, 30, 20}}, // wider than the canvas: centred, cut by it
    };
    // Each placement centres by halving the spare room. For the pulse's small size that is (28 -
    // 20) / 2 = 4 and (28 - 14) / 2 = 7. A negative x means the image is wider than the canvas.
    for (const auto& c : cases)
        EXPECT_EQ(StatusIconGeometry::trayPlacement(c.w, c.h, c.cw, c.ch), c.placed) << c.w << "x" << c.h;
}
