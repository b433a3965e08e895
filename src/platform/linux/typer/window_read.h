#pragma once
// Whether the windows that got our keys have read them. A window decodes a key with the
// keymap it holds when it reads the key, so a spare key code may be bound anew only once every
// window that got a key of it has read that key. Clients answer _NET_WM_PING in the order of
// their events: the answer proves it. Only a window that lists the ping in WM_PROTOCOLS is
// asked (xterm takes any WM_PROTOCOLS message for a request to close, Tk lists only
// WM_DELETE_WINDOW). A window that has answered is waited for however slow it is, up to the
// point where it counts as hung; a window that cannot be asked, or has never answered, gets a
// time instead, and one that never answers is remembered, so that it costs that time and not
// the wait for its first answer at every rebind.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <span>

namespace platform::xtest {

using Clock = std::chrono::steady_clock;

// A window that got our keys: its top-level client window, and whether it lists the ping.
struct Target {
    Window window = None;
    bool lists_ping = false;
    bool operator==(const Target&) const = default;
};

// Whether `w` lists the ping in its WM_PROTOCOLS; nullopt when it has no WM_PROTOCOLS.
std::optional<bool> lists_ping(Display* d, Window w, Atom ping);

// What each window did when it was asked. Kept on the window itself, in a property of ours: it
// goes with the window (window ids are used again once a window is gone) and is shared by the
// connections that ask.
class PingMemory {
public:
    enum class Answers { Unknown, Yes, No };
    explicit PingMemory(Display* display);
    Answers get(Window w) const;
    void set(Window w, Answers a);

private:
    Display* d_;
    Atom atom_;
};

// Waits on one connection of its own (the caller's: not used by another thread meanwhile).
class ReadWait {
public:
    explicit ReadWait(Display* display);

    enum class Outcome { Read, Stopped, Hung };
    struct Result {
        Outcome outcome = Outcome::Read;
        Window hung = None;  // with Hung: a window that answers pings and stopped answering
    };

    // Until each of `windows` has read every event sent before this call: it answered a ping,
    // it is gone (handed to `gone`), or it does not list the ping or has never answered and
    // `since` plus the timed bound has passed. Stopped when `stop` turned true first.
    // Stopped too once `give_up` has passed.
    Result wait(std::span<const Target> windows, Clock::time_point since, const std::atomic<bool>& stop,
                const std::function<void(Window)>& gone, Clock::time_point give_up = Clock::time_point::max());

    // Asks `t` now, without waiting, when it lists the ping and it is not known whether it
    // answers: by the time a rebind needs its answer, it is known.
    void ask_ahead(const Target& t);

    // Remembers the window of a pong among the connection's events; other events are left
    // alone. For events taken off the queue by someone else.
    void heard(const XEvent& ev);

    // Pongs come to the root window: heard between waits too while this is on (a text).
    void listen(bool on);

private:
    bool lists_ping(Window w);
    long ping(Window w);

    Display* d_;
    Window root_;
    Atom protocols_, ping_;
    PingMemory memory_;
    bool listening_ = false;
};

}  // namespace platform::xtest
