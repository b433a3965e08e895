// What is looked at before every key: keys the user holds hold the typing back, and a text
// goes only to the window it started in.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>

#include "platform/linux/typer/service.h"

namespace platform::xtest {
namespace {

using namespace std::chrono_literals;

// The longest typing waits for keys the user holds (the next dictation's hotkey, say) before
// it gives up the rest of the text rather than type it combined with them.
constexpr auto kHeldLimit = 120s;
// Keys between two looks at what XTest holds, while the person's keyboards are held.
constexpr int kLookEvery = 16;

bool any_key_down(Display* d) {
    char keys[32];
    XQueryKeymap(d, keys);
    return std::any_of(std::begin(keys), std::end(keys), [](char c) { return c != 0; });
}

}  // namespace

// Waits while any key of the keyboard is down: typed keys would combine with the user's
// modifiers, or go to the hotkey's grab instead of the window. Our own keys are all up here.
// Nothing of the person's is held over the wait.
Stop XTestKeyboardService::wait_hands_free() {
    persons_->release();
    const auto end = Clock::now() + kHeldLimit;
    while (any_key_down(d_)) {
        if (stopping()) return {"the application is ending"};
        if (Clock::now() > end) return {"keys were held down for two minutes; the rest of the text was not typed"};
        std::this_thread::sleep_for(kPoll);
    }
    return {};
}

// Nothing held, and the person's keyboards held apart from then on (see person_keys.h).
Stop XTestKeyboardService::hands_free_and_held() {
    for (;;) {
        if (Stop s = wait_hands_free()) return s;
        persons_->hold();
        // A key pressed just before the hold is down in the core keyboard.
        if (!any_key_down(d_) && !persons_->pressed()) return {};
    }
}

// Before each key. The person's keys cannot combine with ours while their keyboards are held;
// when they cannot be held (another client has one), the keyboard is looked at before every
// key, so that a key pressed meanwhile combines with at most the one key on its way. Keys held
// through XTest (xdotool) are looked for every few keys.
Stop XTestKeyboardService::before_key() {
    if (stopping()) return {"the application is ending"};
    // What arrived up to the last round trip: a key the person pressed since is held apart.
    const bool caught = persons_->pressed();
    if (caught || !persons_->held() || ++since_look_ >= kLookEvery) {
        since_look_ = 0;
        if (caught || !persons_->held() || any_key_down(d_)) return hands_free_and_held();
    }
    return {};
}

// Whether the focus is still in the text's window. The caller holds the server, so that the
// focus cannot move between this answer and the key that follows it.
Stop XTestKeyboardService::focus_stays(Window text_window) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    if (focus != focus_) {
        focus_ = focus;
        focus_window_ = target_of(focus).window;
    }
    if (focus_window_ != text_window)
        return {"the keyboard focus moved to another window; the rest of the text was not typed"};
    return {};
}

}  // namespace platform::xtest
