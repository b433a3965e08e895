#pragma once
// Keys as a person presses them. XTest keys (xdotool's too) come from the XTest device that
// the hotkey ignores; Xvfb also has a keyboard of its own, a slave of the core keyboard like
// any real one, and XTest can send through it: its keys share the core keyboard's modifiers
// and name that keyboard as their source, as a real keyboard's do.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/hotkey/x_input_devices.h"

namespace testing_support {

class UserKeyboard {
public:
    // A connection of its own; $DISPLAY must name the server.
    // Looks again for a while (a busy server may be between two states of the keyboard).
    UserKeyboard() : display_(XOpenDisplay(nullptr)) {
        if (!display_ || !platform::use_xinput2(display_)) return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!device_ && std::chrono::steady_clock::now() < end) {
            if (const int id = persons_keyboard(display_)) device_ = XOpenDevice(display_, static_cast<XID>(id));
            if (!device_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~UserKeyboard() {
        if (device_) XCloseDevice(display_, device_);
        if (display_) XCloseDisplay(display_);
    }
    UserKeyboard(const UserKeyboard&) = delete;
    UserKeyboard& operator=(const UserKeyboard&) = delete;

    // False when the server has no keyboard besides the XTest ones; then no key goes out.
    explicit operator bool() const { return device_ != nullptr; }

    void code(unsigned keycode, bool down) {
        if (!device_) return;
        XTestFakeDeviceKeyEvent(display_, device_, keycode, down ? True : False, nullptr, 0, CurrentTime);
        XSync(display_, False);
    }
    void key(KeySym sym, bool down) { code(XKeysymToKeycode(display_, sym), down); }

    // xdotool's spelling: "super+shift+space" presses Super, Shift and Space in that order
    // and, going up, lets them go in the reverse order. False for a name X does not know, or without a keyboard.
    bool chord(std::string_view keys, bool down) {
        std::vector<KeySym> syms;
        for (std::size_t start = 0; start <= keys.size();) {
            const std::size_t plus = std::min(keys.find('+', start), keys.size());
            const KeySym sym = keysym(std::string(keys.substr(start, plus - start)));
            if (sym == NoSymbol) return false;
            syms.push_back(sym);
            start = plus + 1;
        }
        if (!device_) return false;
        if (down)
            for (KeySym s : syms) key(s, true);
        else
            for (auto it = syms.rbegin(); it != syms.rend(); ++it) key(*it, false);
        return true;
    }

private:
    // A keyboard of the core one that is not XTest's or, while the typer holds the person's
    // keyboards apart (they float then, for as long as a text goes out), a floating one.
    static int persons_keyboard(Display* display) {
        const auto attached = platform::physical_keyboards(display, platform::core_keyboard(display));
        if (!attached.empty()) return attached.front();
        int count = 0, found = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        for (int i = 0; devices && i < count && !found; ++i) {
            const XIDeviceInfo& d = devices[i];
            const bool keys = std::any_of(d.classes, d.classes + d.num_classes,
                                          [](const XIAnyClassInfo* c) { return c->type == XIKeyClass; });
            if (d.use == XIFloatingSlave && keys && !platform::is_xtest_device(display, d.deviceid)) found = d.deviceid;
        }
        if (devices) XIFreeDeviceInfo(devices);
        return found;
    }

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
