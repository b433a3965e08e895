/*
 * Draws both icons pixel by pixel into RGBA buffers. Each shape answers with a coverage from 0 to
 * 1 at the pixel centre, worked out from a distance, and put stores the result as alpha. A Wave is
 * sampled once per image and then asked for every pixel. Lengths are mostly fractions of the side,
 * so the drawing scales with the size.
 */
#include "tray_icon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "tray.h"

namespace tray {
namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// The wavy line, sampled once per image: each pixel measures its distance to these points.
class Wave {
public:
    // The stroke is 9% of the side but at least 2 pixels: 3.96 at size 44, and 2 instead of 1.44
    // at size 16.
    explicit Wave(int size) : stroke_(std::max(2.0, size * 0.09)) {
        const double margin = size * 0.12, width = size - 2 * margin;
        const double amplitude = size * 0.16, mid = size * 0.5;
        // One and a half periods in steps of 1/(8 × size). At size 44 neighbouring points lie less
        // than a quarter pixel apart, close enough for the distance to a point to stand for the
        // distance to the curve.
        for (double t = 0; t <= 1.0; t += 1.0 / (size * 8))
            points_.push_back({margin + t * width, mid - amplitude * std::sin(t * 2 * std::numbers::pi * 1.5)});
    }

    // Coverage at a pixel centre, 0 to 1: distance to the curve against half the stroke
    // width, one pixel of anti-aliasing.
    double coverage(double x, double y) const {
        double best = 1e18;  // squared distance; one root at the end
        for (const auto& [cx, cy] : points_) {
            const double dx = x - cx, dy = y - cy;
            best = std::min(best, dx * dx + dy * dy);
        }
        // With a stroke of 3.96 a pixel is full up to 1.48 from the curve and empty from 2.48.
        return std::clamp(stroke_ / 2 + 0.5 - std::sqrt(best), 0.0, 1.0);
    }

private:
    double stroke_;
    std::vector<std::pair<double, double>> points_;
};

// The same one-pixel ramp around a circle: a centre exactly on the radius gives 0.5.
double disc_coverage(double x, double y, double cx, double cy, double r) {
    return std::clamp(r + 0.5 - std::hypot(x - cx, y - cy), 0.0, 1.0);
}

// Does no bounds check: x and y must lie inside the image. The colour is stored as given, not
// multiplied by alpha.
void put(platform::Image& img, int x, int y, Rgb c, double alpha) {
    auto* p = &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = static_cast<std::uint8_t>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255));
}

platform::Image blank(int size, bool is_template) {
    return {size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4, 0), is_template};
}

}  // namespace

platform::Image tray_image(TrayState state, int size) {
    platform::Image img = blank(size, true);
    const Wave wave(size);
    const bool dot = state != TrayState::Ready;
    const Rgb dot_colour = state == TrayState::Recording ? Rgb{229, 57, 53} : Rgb{245, 166, 35};
    // The dot sits in the lower right corner. At size 44 the radius is 8.8 and the centre 34.7, so
    // the edge ends at 43.5 and its soft half pixel still fits.
    const double r = size * 0.2, cx = size - r - 0.5, cy = size - r - 0.5;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            double line = wave.coverage(px, py);
            if (dot) {
                // A clear ring keeps the dot apart from the line.
                line *= 1.0 - disc_coverage(px, py, cx, cy, r + size * 0.06);
                const double d = disc_coverage(px, py, cx, cy, r);
                if (d > 0) {
                    // The line adds alpha only where the dot leaves room, and the pixel takes the
                    // dot's colour.
                    put(img, x, y, dot_colour, d + line * (1 - d));
                    continue;
                }
            }
            put(img, x, y, {0, 0, 0}, line);
        }
    return img;
}

platform::Image window_icon(int size) {
    platform::Image img = blank(size, false);
    const Wave wave(size);
    const double radius = size * 0.22;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            // Rounded square: distance outside the inner rectangle against the corner radius.
            const double dx = std::max({radius - px, px - (size - radius), 0.0});
            const double dy = std::max({radius - py, py - (size - radius), 0.0});
            // At size 32 the radius is 7.04. The corner pixel is 6.54 out both ways, a distance of
            // 9.25, and stays clear; a pixel halfway along an edge is 6.54 out one way only and is
            // full.
            const double square = std::clamp(radius + 0.5 - std::hypot(dx, dy), 0.0, 1.0);
            const double line = wave.coverage(px, py);
            const Rgb bg{52, 101, 164};
            const auto mix = [&](std::uint8_t a, std::uint8_t b) {
                return static_cast<std::uint8_t>(std::lround(a + (b - a) * line));
            };
            // The line only shifts the colour towards white and the square alone sets the alpha,
            // so the line cannot show outside it.
            put(img, x, y, {mix(bg.r, 255), mix(bg.g, 255), mix(bg.b, 255)}, square);
        }
    return img;
}

}  // namespace tray
