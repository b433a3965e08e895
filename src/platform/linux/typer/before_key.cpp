// What is looked at before every key: keys the user holds hold the typing back, and a text goes
// only to the window it started in, and only while no other client holds the keyboard.
#include <algorithm>
#include <chrono>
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
// A grab that came with the person's keys (the window manager's switcher, our hotkey) may take
// a moment to end after they let go; one held longer is another program's.
constexpr auto kGrabSettle = 500ms;

PersonKeys::KeyMap keys_down(Display* d) {
    PersonKeys::KeyMap keys{};
    XQueryKeymap(d, keys.data());
    return keys;
}

bool any_down(const PersonKeys::KeyMap& keys) {
    return std::any_of(keys.begin(), keys.end(), [](char c) { return c != 0; });
}

bool any_key_down(Display* d) { return any_down(keys_down(d)); }

}  // namespace

// Waits while any key of the keyboard is down: typed keys would combine with the user's
// modifiers, or go to the hotkey's grab instead of the window. Our own keys are all up here.
// The person's keyboards are not taken over the wait; those already held apart stay so, and
// their keys are sent on through ours as they come (person_keys.h) until they are let go.
Stop XTestKeyboardService::wait_hands_free() {
    const auto end = Clock::now() + kHeldLimit;
    persons_->relay();
    for (auto keys = keys_down(d_); any_down(keys); keys = keys_down(d_)) {
        if (stopping()) return {"the application is ending"};
        persons_->unstick(keys);
        if (Clock::now() > end) return {"keys were held down for two minutes; the rest of the text was not typed"};
        std::this_thread::sleep_for(kPoll);
        persons_->relay();
    }
    return {};
}

// At the end of a text: a key left down by the last sending on is let up (see unstick).
void XTestKeyboardService::let_up_stuck_keys() {
    for (int look = 0; look < 2; ++look) {
        const auto keys = keys_down(d_);
        if (!any_down(keys)) return;
        persons_->unstick(keys);
        std::this_thread::sleep_for(kPoll);
    }
}

// Nothing held, and the person's keyboards held apart from then on (see person_keys.h).
Stop XTestKeyboardService::hands_free_and_held() {
    for (;;) {
        if (Stop s = wait_hands_free()) return s;
        // The person's keys have reached the keyboard: a lock or layout they toggled is theirs.
        follow_person();
        persons_->hold();
        // A key pressed just before the hold is down in the core keyboard.
        if (!any_key_down(d_) && !persons_->pressed()) return {};
    }
}

// Before each key. The person's keys cannot combine with ours while their keyboards are held;
// when they cannot be held (another client has one), the keyboard is looked at before every
// key, so that a key pressed meanwhile combines with at most the one key on its way. Keys held
// through XTest (xdotool) are looked for every few keys. Then the focus is asked: the answer
// also brings the focus and grab events that came before it.
Stop XTestKeyboardService::before_key() {
    for (;;) {
        if (stopping()) return {"the application is ending"};
        // What arrived up to the last round trip: a key the person pressed since is held apart.
        const bool caught = persons_->pressed();
        if (caught || !persons_->held() || ++since_look_ >= kLookEvery) {
            since_look_ = 0;
            if (caught || !persons_->held() || any_key_down(d_))
                if (Stop s = hands_free_and_held()) return s;
        }
        if (Stop s = focus_stays()) return s;
        if (!grab_seen_) return {};
        if (Stop s = grab_passes()) return s;
    }
}

// Of `sent` keys, those that reached the text's window: the last one went elsewhere (to the
// new focus, or to no window at all) when the focus had left before the server did its press.
std::size_t XTestKeyboardService::reached(std::size_t sent) const {
    const unsigned long left = moves_->left_after();
    return sent > 0 && left != 0 && left < last_press_ ? sent - 1 : sent;
}

// Whether the focus is still in the text's window, as of the last key's arrival.
Stop XTestKeyboardService::focus_stays() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    take_events();
    if (focus != focus_) {
        focus_ = focus;
        focus_window_ = target_of(focus).window;
    }
    if (focus_window_ != text_target_.window)
        return {"the keyboard focus moved to another window; the rest of the text was not typed"};
    return {};
}

// Whether another client holds the keyboard now: our own grab is refused while one does. The
// focus window sees it as a grab and its end (as when a menu opens and closes); no key of ours
// is sent meanwhile.
Stop XTestKeyboardService::keyboard_free() {
    const Window on = focus_ != None && focus_ != PointerRoot ? focus_ : text_target_.window;
    if (on == None) return {};
    own_grab_ = NextRequest(d_);
    const int status = XGrabKeyboard(d_, on, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) {
        XUngrabKeyboard(d_, CurrentTime);
        XFlush(d_);
        return {};
    }
    if (status == AlreadyGrabbed || status == GrabFrozen)
        return {"another program took hold of the keyboard; the rest of the text was not typed"};
    return {};
}

// Another client took hold of the keyboard (a screen locker, a menu, the window manager's
// switcher, our own hotkey): our keys would go to it. A hold that came with keys the person
// pressed ends once they let go; one that stays ends the text.
Stop XTestKeyboardService::grab_passes() {
    if (Stop s = wait_hands_free()) return s;
    const auto end = Clock::now() + kGrabSettle;
    for (;;) {
        grab_seen_ = false;
        Stop s = keyboard_free();
        if (!s || Clock::now() > end) return s;
        if (stopping()) return {"the application is ending"};
        std::this_thread::sleep_for(kPoll);
    }
}

// The person's own toggles since the last look (their keys reach the keyboard between ours):
// Caps Lock, which we keep off, and the layout group, which we lock for keys of other groups.
void XTestKeyboardService::follow_person() {
    XkbStateRec state{};
    if (XkbGetState(d_, XkbUseCoreKbd, &state) != Success) return;
    if (state.locked_mods & LockMask) {
        person_caps_ = !person_caps_;
        saved_caps_ = person_caps_;
        XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, 0);
    }
    if (state.locked_group != group_) {
        const int n = std::max(groups_, 1);
        person_group_ = ((person_group_ + state.locked_group - group_) % n + n) % n;
        saved_group_ = person_group_;
        group_ = state.locked_group;
    }
}

// The text's window tells of grabs of the keyboard by a focus change: one watched at a time.
void XTestKeyboardService::watch(Window w) {
    if (watched_ == w) return;
    // The window may be gone: its error is ours to ignore (x_errors.h).
    if (watched_ != None) XSelectInput(d_, watched_, NoEventMask);
    watched_ = w;
    if (w != None) XSelectInput(d_, w, FocusChangeMask);
    grab_seen_ = false;
}

}  // namespace platform::xtest
