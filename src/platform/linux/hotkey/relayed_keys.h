#pragma once
// Keys of the person's that the typer catches while a text goes out. The person's keyboards
// are held apart then, and what they press comes to the typer, which sends it on through the
// XTest keyboard (sent on through their own keyboard, each key would make the X server copy
// that keyboard's keymap to the core one and tell every client, and a window manager that
// rereads its shortcuts each time comes too late for its own keys, Alt+Tab). The hotkey ignores
// every XTest key, those copies too: an XTest key, or the server's auto-repeat of one, cannot be
// told from another client's. The typer hands it each key it caught instead, as the person's
// keyboard gave it.
#include <deque>
#include <functional>

namespace platform::relayed_keys {

struct Key {
    unsigned code = 0;
    bool down = false;
    unsigned mods = 0;        // the effective modifiers of the keyboard that sent it
    unsigned long time = 0;   // the X server's time of the key
};

// From the typer's thread, in the order caught. Dropped while nobody listens.
void caught(const Key& key);

// The hotkey's: `wake` is called on the default main context once keys have been caught. One
// listener at a time; an empty one stops.
void listen(std::function<void()> wake);

// What was caught so far, oldest first.
std::deque<Key> take();

// Whether X server time `a` comes no later than `b` (the server's clock wraps).
inline bool no_later(unsigned long a, unsigned long b) {
    return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b)) <= 0;
}

}  // namespace platform::relayed_keys
