#pragma once
// The tray's own artwork, drawn in code: a wavy line. The tray image is a 44 × 44 template
// (shape in black alpha), with a coloured dot while recording (red) or recognising (amber),
// since many panels show no title text. The window icon is the same line, white on a blue
// rounded square.
#include "platform/image.h"

namespace tray {

enum class TrayState : unsigned char;

inline constexpr int kTrayImageSize = 44;
inline constexpr int kWindowIconSize = 32;

platform::Image tray_image(TrayState state, int size = kTrayImageSize);
platform::Image window_icon(int size = kWindowIconSize);

}  // namespace tray
