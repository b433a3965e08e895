#pragma once
// Keyboard text synthesis on X11 with the XTEST extension.
#include <memory>

#include "platform/keyboard.h"

namespace platform {

// Each synthesizer opens its own connection to $DISPLAY.
std::unique_ptr<KeyboardService> make_xtest_keyboard();

}  // namespace platform
