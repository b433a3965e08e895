#pragma once
// An image handed to the desktop (tray, window icon): 8-bit RGBA, rows top to bottom.
#include <cstdint>
#include <vector>

namespace platform {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width × height × 4
    // A template carries its shape in black: the tray draws black pixels in colours that show
    // on its panel, coloured ones keep theirs.
    bool is_template = false;

    bool valid() const {
        return width > 0 && height > 0 && rgba.size() == static_cast<std::size_t>(width) * height * 4;
    }
};

}  // namespace platform
