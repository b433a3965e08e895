#include "platform/linux/tray_pixels.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>

namespace platform {
namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

bool contains_ci(std::string hay, std::string needle) {
    std::transform(hay.begin(), hay.end(), hay.begin(), [](unsigned char c) { return std::tolower(c); });
    return hay.find(needle) != std::string::npos;
}

// Linux trays do not recolour template images, and the item is not told the panel's colour.
// Best guess: a light glyph on dark themes and on desktops whose top bar is always dark, a
// dark glyph otherwise; a faint halo of the other colour keeps it visible when the guess is
// wrong.
std::pair<Rgb, Rgb> glyph_colours() {
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    if (GtkSettings* s = gtk_settings_get_default())
        g_object_get(s, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    const std::string theme_name = theme ? theme : "";
    g_free(theme);
    const char* desktop_env = std::getenv("XDG_CURRENT_DESKTOP");
    const std::string desktop = desktop_env ? desktop_env : "";
    const bool dark_panel = prefer_dark || contains_ci(theme_name, "dark") || contains_ci(desktop, "gnome") ||
                            contains_ci(desktop, "unity") || contains_ci(desktop, "pantheon");
    const Rgb light{242, 242, 242}, dark{46, 52, 54};
    return dark_panel ? std::pair{light, dark} : std::pair{dark, light};
}

// RGBA with a template's black drawn in the glyph colour and a one-pixel halo behind it.
}  // namespace

std::vector<std::uint8_t> tray_pixels(const Image& img) {
    std::vector<std::uint8_t> out = img.rgba;
    if (!img.is_template) return out;
    const auto [fg, halo] = glyph_colours();
    const int w = img.width, h = img.height;
    auto at = [&](int x, int y) { return &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = at(x, y);
            std::uint8_t* o = &out[(static_cast<std::size_t>(y) * w + x) * 4];
            const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
            if (black && p[3] > 0) {
                o[0] = fg.r;
                o[1] = fg.g;
                o[2] = fg.b;
                continue;
            }
            if (p[3] > 0) continue;  // coloured pixels keep their colour
            int near = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < w && ny < h) near = std::max<int>(near, at(nx, ny)[3]);
                }
            o[0] = halo.r;
            o[1] = halo.g;
            o[2] = halo.b;
            o[3] = static_cast<std::uint8_t>(near * 3 / 10);
        }
    return out;
}


}  // namespace platform
