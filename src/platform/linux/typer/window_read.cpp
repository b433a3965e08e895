#include "platform/linux/typer/window_read.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <vector>

#include "platform/linux/x_errors.h"

namespace platform::xtest {
namespace {

using namespace std::chrono_literals;

// A window that answers pings but does not answer ours within this is taken as hung.
constexpr auto kPongLimit = 5s;
// A window never asked before that does not list the ping: this long for its first answer,
// more than a busy window stops reading for, less than the hung limit.
constexpr auto kFirstAnswer = 2s;
// How long after our last key (or mapping change) a window that does not answer is taken to
// have read it. Busy windows stop reading for a few hundred milliseconds.
constexpr auto kUnreadWait = 1s;
constexpr auto kPoll = 5ms;

// Serials of our pings, unique across the connections that ask.
std::atomic<long> g_serial{0x7F000000};

}  // namespace

PingMemory::Answers PingMemory::get(Window w) const {
    std::lock_guard lock(mu_);
    const auto it = answers_.find(w);
    return it == answers_.end() ? Answers::Unknown : it->second;
}

void PingMemory::set(Window w, Answers a) {
    std::lock_guard lock(mu_);
    // Windows come and go; forgetting an old one costs it one first answer.
    if (answers_.size() > 256 && !answers_.contains(w)) answers_.clear();
    answers_[w] = a;
}

void PingMemory::erase(Window w) {
    std::lock_guard lock(mu_);
    answers_.erase(w);
}

ReadWait::ReadWait(Display* display, PingMemory& memory)
    : d_(display),
      root_(DefaultRootWindow(display)),
      protocols_(XInternAtom(display, "WM_PROTOCOLS", False)),
      ping_(XInternAtom(display, "_NET_WM_PING", False)),
      memory_(memory) {}

bool ReadWait::wait(std::span<const Target> windows, Clock::time_point since, const std::atomic<bool>& stop,
                    const std::function<void(Window)>& gone) {
    using Answers = PingMemory::Answers;
    struct Asked {
        Window window;
        long serial;
        unsigned long request;
        Clock::time_point until;
        bool done = false;
    };
    const auto now = Clock::now();
    std::vector<Asked> asked;
    // Keys that went to no window we know are given the time.
    auto timed_until = windows.empty() ? since + kUnreadWait : now;
    // Pongs go to the root: GTK sends them with SubstructureNotify, Qt with StructureNotify.
    XSelectInput(d_, root_, StructureNotifyMask | SubstructureNotifyMask);
    x_errors::Trap trap(d_);
    for (const Target& t : windows) {
        if (t.window == None) {
            timed_until = std::max(timed_until, since + kUnreadWait);
            continue;
        }
        const Answers before = memory_.get(t.window);
        const auto until = before == Answers::No ? since + kUnreadWait
                           : before == Answers::Yes || t.lists_ping ? now + kPongLimit
                                                                    : std::max(now + kFirstAnswer, since + kUnreadWait);
        Asked a{t.window, ++g_serial, NextRequest(d_), until};
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = t.window;
        ev.xclient.message_type = protocols_;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(ping_);
        ev.xclient.data.l[1] = a.serial;
        ev.xclient.data.l[2] = static_cast<long>(t.window);
        XSendEvent(d_, t.window, False, NoEventMask, &ev);
        asked.push_back(a);
    }
    // A window that is gone has nothing left to read.
    if (trap.sync() != 0) {
        for (Asked& a : asked) {
            if (trap.at(a.request) == 0) continue;
            a.done = true;
            memory_.erase(a.window);
            gone(a.window);
        }
    }
    bool ok = true;
    for (;;) {
        while (XPending(d_)) {
            XEvent ev;
            XNextEvent(d_, &ev);
            if (ev.type != ClientMessage || ev.xclient.message_type != protocols_ ||
                ev.xclient.data.l[0] != static_cast<long>(ping_))
                continue;
            for (Asked& a : asked)
                if (!a.done && ev.xclient.data.l[1] == a.serial) {
                    a.done = true;
                    memory_.set(a.window, Answers::Yes);
                }
        }
        const auto t = Clock::now();
        for (Asked& a : asked)
            if (!a.done && t >= a.until) {
                a.done = true;
                memory_.set(a.window, Answers::No);
            }
        if (t >= timed_until && std::all_of(asked.begin(), asked.end(), [](const Asked& a) { return a.done; })) break;
        if (stop.load()) {
            ok = false;
            break;
        }
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        poll(&p, 1, static_cast<int>(kPoll.count()));
    }
    XSelectInput(d_, root_, NoEventMask);
    return ok;
}

}  // namespace platform::xtest
