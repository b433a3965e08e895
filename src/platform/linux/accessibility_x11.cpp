#include "platform/linux/accessibility_x11.h"

#include <X11/Xlib.h>

namespace platform {

namespace {

class X11Accessibility final : public AccessibilityService {
public:
    // A connection of its own per check ($DISPLAY as it is now); cheap next to typing.
    bool is_trusted() override {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return false;
        int opcode = 0, event = 0, error = 0;
        const bool xtest = XQueryExtension(display, "XTEST", &opcode, &event, &error);
        XCloseDisplay(display);
        return xtest;
    }

    // X11 has no permission dialog to show; the caller logs the request instead.
    bool prompt() override { return is_trusted(); }
};

}  // namespace

std::unique_ptr<AccessibilityService> make_x11_accessibility() {
    return std::make_unique<X11Accessibility>();
}

}  // namespace platform
