#pragma once
// The X server's core keyboard mapping, for checking that typing put back what it bound.
#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace testing_support {

// Every key code's keysyms, min..max key code, row after row.
inline std::vector<KeySym> keyboard_mapping(Display* d) {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    std::vector<KeySym> out(map, map + static_cast<std::ptrdiff_t>(max - min + 1) * per);
    XFree(map);
    return out;
}

// The mapping once it equals `want`, or the last one read when `limit` passes.
inline std::vector<KeySym> wait_mapping(Display* d, const std::vector<KeySym>& want, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto now = keyboard_mapping(d);
    while (now != want && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = keyboard_mapping(d);
    }
    return now;
}

}  // namespace testing_support
