#pragma once
// What a panel shows of a tray image: Linux trays neither recolour a template image nor tell
// the item their colour, so a template is drawn here in colours of our own.
#include <cstdint>
#include <vector>

#include "platform/image.h"

namespace platform {

// RGBA, same size as `img`; an image that is no template comes back unchanged.
std::vector<std::uint8_t> tray_pixels(const Image& img);

}  // namespace platform
