#pragma once
// The person's keyboards, held apart from the core keyboard while our keys go out. A slave
// keyboard that a client grabs leaves its master for the grab: its keys come to that client and
// change nothing in the core keyboard's state. So a key the person presses while we type can
// never combine with ours (Ctrl with a typed "a" is Ctrl+A in the window); it comes to us
// instead. While the text goes on it is sent on through our own keyboard (relay), else through
// the same keyboard once we let it go, so that it reaches the window, and the hotkey, as the
// person's key, a few milliseconds late.
//
// The hold lasts while keys go out and while the typing waits for the person's keys to be let
// go, never over a wait for a window: a keyboard that waits for this process waits for a
// process that may be stopped. If it is stopped meanwhile, the person's keys wait until it goes
// on, and then arrive. Sent on through ours, each key waits until the window manager has read
// what came before it (window_manager.h), for a moment at most.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <array>
#include <unordered_map>
#include <vector>

#include "platform/linux/typer/window_manager.h"

namespace platform::xtest {

class PersonKeys {
public:
    using KeyMap = std::array<char, 32>;  // a bit per key code, as XQueryKeymap gives it

    // `display` must have XInput 2 announced (`xi_opcode` is the extension's opcode); 0: none.
    PersonKeys(Display* display, int xi_opcode, WindowManager& wm);
    ~PersonKeys();
    PersonKeys(const PersonKeys&) = delete;
    PersonKeys& operator=(const PersonKeys&) = delete;

    // Finds the person's keyboards anew (they come and go).
    void refresh();
    // Takes them; false when one cannot be taken (another client holds it): then nothing is held.
    bool hold();
    bool held() const { return held_; }
    // The keyboards held apart now: no longer attached to the core one.
    std::vector<int> apart() const { return held_ ? keyboards_ : std::vector<int>{}; }
    // Whether the person pressed a key since the hold, of what has arrived so far (no round trip).
    bool pressed();
    // Lets go and sends on what the person pressed meanwhile, in order.
    void release();
    // Keeps them and sends on what the person pressed so far through the XTest keyboard, in
    // order, as it comes: while a text goes out, so that no key of theirs reaches the core
    // keyboard through another keyboard than ours (see relayed_keys.h).
    void relay();
    // With the keys the core keyboard counts as down: lets up those no keyboard holds.
    void unstick(const KeyMap& core);

private:
    struct Key {
        int device;
        unsigned code;
        bool down;
        unsigned mods;  // the keyboard's own: it is apart from the core one
        unsigned long time;
    };
    void collect();
    void send_on(bool ask);
    XDevice* device(int id);
    KeyMap keys_of(int id);

    Display* d_;
    int opcode_;
    bool held_ = false;
    std::vector<int> keyboards_;  // the person's
    std::vector<int> slaves_;     // every keyboard of the core one, XTest's too
    KeyMap suspect_{};            // seen stuck at the last look
    std::unordered_map<int, XDevice*> devices_;
    std::vector<Key> caught_;
    std::array<bool, 256> relayed_down_{};  // sent on through ours, pressed and not yet let go
    WindowManager& wm_;
};

}  // namespace platform::xtest
