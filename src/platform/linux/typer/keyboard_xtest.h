#pragma once
// Keyboard text synthesis on X11 with the XTEST extension.
#include <memory>

#include "platform/keyboard.h"

namespace platform {

// The synthesizers share one connection to $DISPLAY, opened by the first.
std::unique_ptr<KeyboardService> make_xtest_keyboard();

}  // namespace platform
