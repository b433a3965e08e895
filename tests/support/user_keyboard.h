#pragma once
// Keys as a person presses them. XTest keys (xdotool's too) come from the XTest device that
// the hotkey ignores; Xvfb also has a keyboard of its own, a slave of the core keyboard like
// any real one, and XTest can send through it: its keys share the core keyboard's modifiers
// and name that keyboard as their source, as a real keyboard's do.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/hotkey/x_input_devices.h"

namespace testing_support {

class UserKeyboard {
public:
    // A connection of its own; $DISPLAY must name the server.
    UserKeyboard() : display_(XOpenDisplay(nullptr)) {
        if (!display_ || !platform::use_xinput2(display_)) return;
        // While the typer holds the keyboard apart (a few milliseconds at a time) it floats.
        for (int tries = 0; tries < 200 && !device_; ++tries) {
            const auto keyboards = platform::physical_keyboards(display_, platform::core_keyboard(display_));
            if (!keyboards.empty()) device_ = XOpenDevice(display_, static_cast<XID>(keyboards.front()));
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~UserKeyboard() {
        if (device_) XCloseDevice(display_, device_);
        if (display_) XCloseDisplay(display_);
    }
    UserKeyboard(const UserKeyboard&) = delete;
    UserKeyboard& operator=(const UserKeyboard&) = delete;

    // False when the server has no keyboard besides the XTest ones.
    explicit operator bool() const { return device_ != nullptr; }

    void code(unsigned keycode, bool down) {
        XTestFakeDeviceKeyEvent(display_, device_, keycode, down ? True : False, nullptr, 0, CurrentTime);
        XSync(display_, False);
    }
    void key(KeySym sym, bool down) { code(XKeysymToKeycode(display_, sym), down); }

    // xdotool's spelling: "super+shift+space" presses Super, Shift and Space in that order
    // and, going up, lets them go in the reverse order. False for a name X does not know.
    bool chord(std::string_view keys, bool down) {
        std::vector<KeySym> syms;
        for (std::size_t start = 0; start <= keys.size();) {
            const std::size_t plus = std::min(keys.find('+', start), keys.size());
            const KeySym sym = keysym(std::string(keys.substr(start, plus - start)));
            if (sym == NoSymbol) return false;
            syms.push_back(sym);
            start = plus + 1;
        }
        if (down)
            for (KeySym s : syms) key(s, true);
        else
            for (auto it = syms.rbegin(); it != syms.rend(); ++it) key(*it, false);
        return true;
    }

private:
    static KeySym keysym(const std::string& name) {
        if (name == "super") return XK_Super_L;
        if (name == "shift") return XK_Shift_L;
        if (name == "ctrl") return XK_Control_L;
        if (name == "alt") return XK_Alt_L;
        return XStringToKeysym(name.c_str());
    }

    Display* display_;
    XDevice* device_ = nullptr;
};

}  // namespace testing_support
