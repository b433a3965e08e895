#pragma once
// Whether the windows that got our keys have read them. A window decodes a key with the
// keymap it holds when it reads the key, so a spare key code may be bound anew only once every
// window that got a key of it has read that key. Clients answer _NET_WM_PING in the order of
// their events: the answer proves it. Every window is asked, whatever it lists (Tk answers
// without listing the protocol); a window that never answers gets a time instead, and is
// remembered, so that it costs that time and not the wait for a hung window at every rebind.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <span>
#include <unordered_map>

namespace platform::xtest {

using Clock = std::chrono::steady_clock;

// A window that got our keys: its top-level client window, and whether it lists the ping.
struct Target {
    Window window = None;
    bool lists_ping = false;
    bool operator==(const Target&) const = default;
};

// What each window did when it was asked; shared by the connections that ask.
class PingMemory {
public:
    enum class Answers { Unknown, Yes, No };
    Answers get(Window w) const;
    void set(Window w, Answers a);
    void erase(Window w);

private:
    mutable std::mutex mu_;
    std::unordered_map<Window, Answers> answers_;
};

// Waits on one connection of its own (the caller's: not used by another thread meanwhile).
class ReadWait {
public:
    ReadWait(Display* display, PingMemory& memory);

    // Until each of `windows` has read every event sent before this call: it answered a ping,
    // it is gone (handed to `gone`), or it does not answer and `since` plus the timed bound has
    // passed. False when `stop` turned true first.
    bool wait(std::span<const Target> windows, Clock::time_point since, const std::atomic<bool>& stop,
              const std::function<void(Window)>& gone);

private:
    Display* d_;
    Window root_;
    Atom protocols_, ping_;
    PingMemory& memory_;
};

}  // namespace platform::xtest
