// The tray image as a panel shows it: whatever the desktop and theme, the glyph must stand out
// on a dark panel and on a light one, at the drawn size and at the half size most panels scale
// it to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/tray_pixels.h"
#include "tray.h"
#include "tray_icon.h"

namespace {

using tray::TrayState;

struct Rgb {
    double r, g, b;
};

// WCAG relative luminance and contrast ratio.
double luminance(Rgb c) {
    const auto lin = [](double v) {
        v /= 255;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double contrast(Rgb a, Rgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// RGBA halved by averaging 2 × 2 blocks, colour weighted by alpha, as a panel scales it.
std::vector<std::uint8_t> halve(const std::vector<std::uint8_t>& rgba, int size) {
    const int h = size / 2;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(h) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < h; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const auto* p = &rgba[(static_cast<std::size_t>(2 * y + dy) * size + 2 * x + dx) * 4];
                    for (int c = 0; c < 3; ++c) sum[c] += p[c] * p[3];
                    sum[3] += p[3];
                }
            auto* o = &out[(static_cast<std::size_t>(y) * h + x) * 4];
            for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(sum[3] > 0 ? std::lround(sum[c] / sum[3]) : 0);
            o[3] = static_cast<std::uint8_t>(std::lround(sum[3] / 4));
        }
    return out;
}

// Pixels of `rgba` over `panel` that stand out from it by at least 3 : 1, the least contrast
// asked of a control's outline.
int strong_pixels(const std::vector<std::uint8_t>& rgba, Rgb panel) {
    int n = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const double a = rgba[i + 3] / 255.0;
        const Rgb seen{panel.r + (rgba[i] - panel.r) * a, panel.g + (rgba[i + 1] - panel.g) * a,
                       panel.b + (rgba[i + 2] - panel.b) * a};
        if (contrast(seen, panel) >= 3) ++n;
    }
    return n;
}

// The glyph's own area: black template pixels at least half covered.
int glyph_pixels(const std::vector<std::uint8_t>& rgba) {
    int n = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        if ((rgba[i] | rgba[i + 1] | rgba[i + 2]) == 0 && rgba[i + 3] >= 128) ++n;
    return n;
}

TEST(TrayPixels, GlyphStandsOutOnDarkAndLightPanels) {
    const struct {
        const char* name;
        Rgb colour;
    } panels[] = {{"dark #353535", {0x35, 0x35, 0x35}}, {"light #f0f0f0", {0xf0, 0xf0, 0xf0}}};
    for (TrayState state : {TrayState::Ready, TrayState::Recording, TrayState::Processing})
        for (const bool half : {false, true})
            for (const auto& panel : panels) {
                const platform::Image img = tray::tray_image(state);
                auto shown = platform::tray_pixels(img);
                auto shape = img.rgba;
                if (half) {
                    shown = halve(shown, img.width);
                    shape = halve(shape, img.width);
                }
                // As many strongly contrasting pixels as the glyph has, less a quarter for
                // its anti-aliased edges.
                const int glyph = glyph_pixels(shape);
                ASSERT_GT(glyph, 0);
                EXPECT_GE(strong_pixels(shown, panel.colour), glyph * 3 / 4)
                    << tray::debug_name(state) << (half ? " at half size" : "") << " on " << panel.name
                    << ": glyph of " << glyph << " pixels";
            }
}

TEST(TrayPixels, StateDotsKeepTheirColour) {
    for (TrayState state : {TrayState::Recording, TrayState::Processing}) {
        const platform::Image img = tray::tray_image(state);
        const auto shown = platform::tray_pixels(img);
        int kept = 0, dot = 0;
        for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
            if ((img.rgba[i] | img.rgba[i + 1] | img.rgba[i + 2]) == 0 || img.rgba[i + 3] < 255) continue;
            ++dot;
            if (shown[i] == img.rgba[i] && shown[i + 1] == img.rgba[i + 1] && shown[i + 2] == img.rgba[i + 2] &&
                shown[i + 3] == 255)
                ++kept;
        }
        EXPECT_GT(dot, 0) << tray::debug_name(state);
        EXPECT_EQ(kept, dot) << tray::debug_name(state);
    }
}

}  // namespace
