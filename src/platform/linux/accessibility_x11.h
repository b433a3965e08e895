#pragma once
// "Trusted" on X11: the display opens and offers XTEST, through which keys are synthesised.
#include <memory>

#include "platform/accessibility.h"

namespace platform {

std::unique_ptr<AccessibilityService> make_x11_accessibility();

}  // namespace platform
