#include "tray.h"

namespace tray {

// Seam until the tray lands: see tray.h.
std::expected<void, std::string> build_tray(platform::App&) { return {}; }

void refresh_texts(platform::App&) {}

}  // namespace tray
