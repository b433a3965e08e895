#include "platform/linux/tray_pixels.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

struct Rgb {
    double r, g, b;
};

// A light glyph inside a dark outline: the glyph reads on dark panels, the outline on light
// ones, so no guess at the panel's colour is needed.
constexpr Rgb kGlyph{242, 242, 242};
constexpr Rgb kOutline{28, 28, 28};

// How far the outline reaches beyond the drawing: a tenth of the stroke the panel sees, kept
// at least one pixel wide once a panel has halved the image.
double outline_radius(int size) { return std::max(2.0, size * 0.05); }

}  // namespace

std::vector<std::uint8_t> tray_pixels(const Image& img) {
    if (!img.is_template) return img.rgba;
    const int w = img.width, h = img.height;
    const double r = outline_radius(std::min(w, h));
    const int reach = static_cast<int>(std::ceil(r + 0.5));
    const auto px = [&](int x, int y) { return &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4]; };
    std::vector<std::uint8_t> out(img.rgba.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The outline: the drawing widened by a disc, one pixel of anti-aliasing at its rim.
            double outline = 0;
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dx = -reach; dx <= reach; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const double rim = std::clamp(r + 0.5 - std::hypot(dx, dy), 0.0, 1.0);
                    outline = std::max(outline, px(nx, ny)[3] / 255.0 * rim);
                }
            // The pixel itself over the outline: black takes the glyph colour, a coloured dot
            // keeps its own.
            const std::uint8_t* p = px(x, y);
            const double a = p[3] / 255.0;
            const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
            const Rgb c = black ? kGlyph : Rgb{double(p[0]), double(p[1]), double(p[2])};
            const double below = outline * (1 - a), alpha = a + below;
            std::uint8_t* o = &out[(static_cast<std::size_t>(y) * w + x) * 4];
            if (alpha > 0) {
                o[0] = static_cast<std::uint8_t>(std::lround((c.r * a + kOutline.r * below) / alpha));
                o[1] = static_cast<std::uint8_t>(std::lround((c.g * a + kOutline.g * below) / alpha));
                o[2] = static_cast<std::uint8_t>(std::lround((c.b * a + kOutline.b * below) / alpha));
            }
            o[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
        }
    return out;
}

}  // namespace platform
