#pragma once
// The default hotkey (Super+Shift+Space) registered through the X backend, and the person's
// taps of it: what the hotkey reported of each tap, "down" and "up" in order. Its events come
// through the default GLib main context, which the tap runs.
#include <glib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/hotkey/shortcuts_x11.h"
#include "support/user_keyboard.h"

namespace testing_support {

class HotkeyTaps {
public:
    HotkeyTaps()
        : registered_(shortcuts_->register_shortcut({platform::kSuper | platform::kShift, "Space"},
                                                    [this](const platform::Shortcut&, platform::KeyState s) {
                                                        events_.push_back(s == platform::KeyState::Pressed ? "down" : "up");
                                                    })
                          .has_value()) {}

    explicit operator bool() const { return registered_; }

    // The person presses the chord, holds it for `hold`, lets it go: what the hotkey reported,
    // once both came or 5 s passed.
    std::vector<std::string> tap(UserKeyboard& person, std::chrono::milliseconds hold) {
        events_.clear();
        person.chord("super+shift+space", true);
        pump_until(std::chrono::steady_clock::now() + hold, false);
        person.chord("super+shift+space", false);
        pump_until(std::chrono::steady_clock::now() + std::chrono::seconds(5), true);
        return events_;
    }

    // Runs the main context for `d`.
    static void pump(std::chrono::milliseconds d) {
        const auto end = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < end) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    void pump_until(std::chrono::steady_clock::time_point end, bool until_both) {
        while (std::chrono::steady_clock::now() < end && !(until_both && events_.size() >= 2)) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::unique_ptr<platform::Shortcuts> shortcuts_ = platform::make_x11_shortcuts();
    std::vector<std::string> events_;
    bool registered_;
};

}  // namespace testing_support
