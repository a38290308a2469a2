/*
 * Computes the tray icons' measures and drawing geometry as plain arithmetic, with no drawing
 * calls. The size functions feed trayCanvas, which takes the square side from a style's large
 * size, and trayPlacement centres any image on that canvas. The pulse functions all derive from
 * the rect height through pulseLineWidth, so the inset, the stroke and the dot clearance scale
 * together. opaqueBounds scans one RGBA buffer, and sharedOpaqueBounds unites those scans over
 * equally sized frames so one crop fits a whole animation.
 */
#include "presentation/StatusIconGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace brindleaf::StatusIconGeometry {

int pulseHeight(StatusIconSizeOption size) {
    switch (size) {
    case StatusIconSizeOption::small:
        return 14;
    case StatusIconSizeOption::medium:
        return 16;
    case StatusIconSizeOption::large:
        return 19;
    }
    // Reached only for a value outside the three enumerators, which falls back to the medium
    // height.
    return 16;
}

Size pulseSize(StatusIconSizeOption size) {
    const int h = pulseHeight(size);
    // Rounded widths: small 1.45 × 14 = 20.3 gives 20, medium 23.2 gives 23, large 27.55 gives 28,
    // so the large pulse is 28x19.
    return {static_cast<int>(std::round(1.45 * h)), h};
}

Size cloudBox(StatusIconSizeOption size) {
    switch (size) {
    case StatusIconSizeOption::small:
        return {22, 18};
    case StatusIconSizeOption::medium:
        return {30, 24};
    case StatusIconSizeOption::large:
        return {36, 28};
    }
    return {30, 24};
}

Size trayCanvas(StatusIconStyle style) {
    const Size large = style == StatusIconStyle::cloud ? cloudBox(StatusIconSizeOption::large)
                                                       : pulseSize(StatusIconSizeOption::large);
    // Pulse: the large 28x19 gives a 28x28 square; cloud: 36x28 gives 36x36.
    const int side = std::max(large.width, large.height);
    return {side, side};
}

PixelRect trayPlacement(int imageWidth, int imageHeight, int canvasWidth, int canvasHeight) {
    // A 20x14 image on 28x28 gets offsets 4 and 7; an odd difference such as 23 on 28 gives 2.5,
    // rounded to 3; an image larger than the canvas gets a negative offset.
    const auto offset = [](int image, int canvas) { return static_cast<int>(std::round((canvas - image) / 2.0)); };
    return {offset(imageWidth, canvasWidth), offset(imageHeight, canvasHeight), imageWidth, imageHeight};
}

// Height 16 gives 1.92; height 10 gives 1.2, which is raised to the 1.5 floor.
double pulseLineWidth(double rectHeight) { return std::max(0.12 * rectHeight, 1.5); }

Rect pulseClip(const Rect& rect) { return {rect.x + 0.5, rect.y, rect.width - 1, rect.height}; }

std::vector<Point> pulseTracePoints(const Rect& rect, double phase) {
    // Keeps half the stroke plus half a point clear of the top and bottom edges; at height 19 the
    // line is 2.28 wide, the inset 1.64 and the inner height 15.72.
    const double inset = pulseLineWidth(rect.height) / 2 + 0.5;
    const Rect p{rect.x, rect.y + inset, rect.width, rect.height - 2 * inset};
    const double w = p.width;
    // With the baseline at 0.42 of the inner height, the spike (1.05 × 0.5 h) tops out at 0.945 h
    // and the dip (-0.62 × 0.5 h) bottoms at 0.11 h, so both stay inside the inner rect.
    const double baseline = p.y + p.height / 2 - 0.08 * p.height;
    const double amplitude = 0.5 * p.height;
    // For a phase from 0 to 1 the two copies, laid side by side, cover the whole width; the flat
    // ends at y 0 make them join without a step.
    const double x0 = p.x - phase * w;
    std::vector<Point> points;
    points.reserve(2 * pulseTrace.size());
    for (int copy = 0; copy < 2; ++copy)
        for (const auto& point : pulseTrace)
            points.push_back({x0 + copy * w + point.x * w, baseline + point.y * amplitude});
    return points;
}

Rect pulseWaitingDot(const Rect& rect) {
    const double d = 0.42 * rect.height;
    // Height 16 gives a dot 6.72 across whose top right corner meets the rect's corner (y-up).
    return {rect.maxX() - d, rect.maxY() - d, d, d};
}

double pulseWaitingDotClearance(double rectHeight) { return 0.8 * pulseLineWidth(rectHeight); }

Rect cloudWaitingDot(const Rect& rect) {
    const double d = 0.38 * rect.height;
    return {rect.maxX() - d - 1, rect.maxY() - d - 1, d, d};
}

std::optional<PixelRect> opaqueBounds(const std::uint8_t* rgba, int width, int height, std::size_t bytesPerRow) {
    if (!rgba || width < 1 || height < 1) return std::nullopt;
    int minX = width, minY = height, maxX = -1, maxY = -1;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rgba + static_cast<std::size_t>(y) * bytesPerRow;
        for (int x = 0; x < width; ++x) {
            // Alpha is each pixel's fourth byte, so alpha 8 or less counts as clear; rows step by
            // bytesPerRow, which may exceed 4 × width.
            if (row[4 * x + 3] < 9) continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    // maxX stays -1 only when no pixel passed, since the first opaque pixel sets all four bounds.
    if (maxX < 0) return std::nullopt;
    // The maxima are inclusive: a single opaque pixel at (3,5) gives {3,5,1,1}.
    return PixelRect{minX, minY, maxX - minX + 1, maxY - minY + 1};
}

std::optional<PixelRect> sharedOpaqueBounds(const std::vector<FramePixels>& frames) {
    if (frames.empty()) return std::nullopt;
    const int referenceWidth = frames.front().width;
    const int referenceHeight = frames.front().height;
    std::optional<PixelRect> united;
    for (const auto& frame : frames) {
        // A single frame of another size voids the crop for all of them.
        if (frame.width != referenceWidth || frame.height != referenceHeight) return std::nullopt;
        auto bounds = opaqueBounds(frame.rgba, frame.width, frame.height, frame.bytesPerRow);
        // A frame with nothing visible does not widen the union.
        if (!bounds || bounds->width <= 0 || bounds->height <= 0) continue;
        if (!united) {
            united = bounds;
            continue;
        }
        // The union is taken over exclusive far edges and turned back into width and height.
        const int x0 = std::min(united->x, bounds->x);
        const int y0 = std::min(united->y, bounds->y);
        const int x1 = std::max(united->x + united->width, bounds->x + bounds->width);
        const int y1 = std::max(united->y + united->height, bounds->y + bounds->height);
        united = PixelRect{x0, y0, x1 - x0, y1 - y0};
    }
    if (!united) return std::nullopt;
    // A crop is returned only when it is smaller than the frame in at least one dimension.
    if (united->width < referenceWidth || united->height < referenceHeight) return united;
    return std::nullopt;
}

Rect fittedRect(int imageWidth, int imageHeight, double boxWidth, double boxHeight) {
    if (imageWidth < 1 || imageHeight < 1) return {0, 0, boxWidth, boxHeight};
    // The tighter ratio wins: 60x30 in a 30x24 box scales by min(0.5, 0.8), giving 30x15 placed at
    // (0, 4.5).
    const double s = std::min(boxWidth / imageWidth, boxHeight / imageHeight);
    const double w = s * imageWidth;
    const double h = s * imageHeight;
    return {(boxWidth - w) / 2, (boxHeight - h) / 2, w, h};
}

} // namespace brindleaf::StatusIconGeometry
