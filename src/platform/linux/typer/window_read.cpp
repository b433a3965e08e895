#include "platform/linux/typer/window_read.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <vector>

#include "platform/linux/x_errors.h"

namespace platform::xtest {
namespace {

using namespace std::chrono_literals;

// A window that answers pings and has not answered ours for this long is hung: the text stops
// rather than bind a key code anew under it. A slow machine or a busy window answers long before.
constexpr auto kHungLimit = 60s;
// A window never asked before that lists the ping: this long for its first answer. Toolkits that
// list it answer it, but a busy window on a loaded machine may take seconds for its first.
constexpr auto kPongLimit = 20s;
// How long after our last key (or mapping change) a window that cannot be asked (or never
// answers) is taken to have read it. Busy windows stop reading for a few hundred milliseconds.
constexpr auto kUnreadWait = 1s;
constexpr auto kPoll = 5ms;
// How often a wait looks whether the windows it waits for are still there.
constexpr auto kGoneLook = 250ms;

// Serials of our pings, unique across the connections that ask.
std::atomic<long> g_serial{0x7F000000};

}  // namespace

PingMemory::PingMemory(Display* display)
    : d_(display), atom_(XInternAtom(display, "_WENDRIX_PONG", False)) {}

PingMemory::Answers PingMemory::get(Window w) const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    x_errors::Trap trap(d_);  // a window gone meanwhile is unknown
    Answers out = Answers::Unknown;
    if (XGetWindowProperty(d_, w, atom_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1)
        out = *reinterpret_cast<const long*>(data) ? Answers::Yes : Answers::No;
    if (data) XFree(data);
    return out;
}

void PingMemory::set(Window w, Answers a) {
    if (a == Answers::Unknown || get(w) == a) return;
    const long value = a == Answers::Yes ? 1 : 0;
    x_errors::Trap trap(d_);
    XChangeProperty(d_, w, atom_, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    XFlush(d_);
}

ReadWait::ReadWait(Display* display)
    : d_(display),
      root_(DefaultRootWindow(display)),
      protocols_(XInternAtom(display, "WM_PROTOCOLS", False)),
      ping_(XInternAtom(display, "_NET_WM_PING", False)),
      memory_(display) {}

void ReadWait::listen(bool on) {
    if (on == listening_) return;
    listening_ = on;
    // Pongs go to the root: GTK sends them with SubstructureNotify, Qt with StructureNotify.
    XSelectInput(d_, root_, on ? StructureNotifyMask | SubstructureNotifyMask : NoEventMask);
}

std::optional<bool> lists_ping(Display* d, Window w, Atom ping) {
    Atom* protocols = nullptr;
    int n = 0;
    if (!XGetWMProtocols(d, w, &protocols, &n)) return std::nullopt;
    const bool lists = std::find(protocols, protocols + n, ping) != protocols + n;
    XFree(protocols);
    return lists;
}

// Asked of the window itself at the moment of asking: the id of a window that is gone may
// belong to another client's window by now.
bool ReadWait::lists_ping(Window w) {
    x_errors::Trap trap(d_);
    return platform::xtest::lists_ping(d_, w, ping_).value_or(false);
}

long ReadWait::ping(Window w) {
    const long serial = ++g_serial;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = protocols_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(ping_);
    ev.xclient.data.l[1] = serial;
    ev.xclient.data.l[2] = static_cast<long>(w);
    XSendEvent(d_, w, False, NoEventMask, &ev);
    return serial;
}

void ReadWait::ask_ahead(const Target& t) {
    if (t.window == None || !t.lists_ping || memory_.get(t.window) != PingMemory::Answers::Unknown ||
        !lists_ping(t.window))
        return;
    x_errors::Trap trap(d_);  // a window gone meanwhile is no error of ours
    ping(t.window);
    XFlush(d_);
}

// Any answer, to whichever ping of ours or the window manager's, shows that the window answers.
void ReadWait::heard(const XEvent& ev) {
    if (ev.type == ClientMessage && ev.xclient.message_type == protocols_ &&
        ev.xclient.data.l[0] == static_cast<long>(ping_))
        memory_.set(static_cast<Window>(ev.xclient.data.l[2]), PingMemory::Answers::Yes);
}

ReadWait::Result ReadWait::wait(std::span<const Target> windows, Clock::time_point since,
                                const std::atomic<bool>& stop, const std::function<void(Window)>& gone,
                                Clock::time_point give_up) {
    using Answers = PingMemory::Answers;
    struct Asked {
        Window window;
        long serial;
        unsigned long request;
        bool answers;  // known to answer: never given up on by time, hung instead
        Clock::time_point until;
        bool done = false;
    };
    const auto now = Clock::now();
    std::vector<Asked> asked;
    // Keys that went to no window we know are given the time.
    auto timed_until = windows.empty() ? since + kUnreadWait : now;
    const bool was_listening = listening_;
    listen(true);
    x_errors::Trap trap(d_);
    for (const Target& t : windows) {
        // A window that does not list the ping is never sent one: some (xterm) take any
        // WM_PROTOCOLS message for a request to close. It gets the time instead.
        if (t.window == None || !t.lists_ping || !lists_ping(t.window)) {
            timed_until = std::max(timed_until, since + kUnreadWait);
            continue;
        }
        const Answers before = memory_.get(t.window);
        const bool answers = before == Answers::Yes;
        const auto until = answers                  ? now + kHungLimit
                           : before == Answers::No ? since + kUnreadWait
                                                   : now + kPongLimit;
        const unsigned long request = NextRequest(d_);
        asked.push_back(Asked{t.window, ping(t.window), request, answers, until});
    }
    // A window that is gone (its request of ours failed) has nothing left to read.
    auto drop_gone = [&](Asked& a) {
        if (a.done || trap.at(a.request) == 0) return;
        a.done = true;
        gone(a.window);
    };
    if (trap.sync() != 0) std::for_each(asked.begin(), asked.end(), drop_gone);
    Result result;
    auto next_look = now + kGoneLook;
    for (;;) {
        // A window closed meanwhile is not waited for any longer.
        if (Clock::now() >= next_look) {
            next_look = Clock::now() + kGoneLook;
            for (Asked& a : asked) {
                if (a.done) continue;
                a.request = NextRequest(d_);
                Window root = None;
                int x = 0, y = 0;
                unsigned w = 0, h = 0, border = 0, depth = 0;
                XGetGeometry(d_, a.window, &root, &x, &y, &w, &h, &border, &depth);
                drop_gone(a);
            }
        }
        // Only the pongs: the caller's events (focus changes) stay in the queue.
        XEvent ev;
        while (XCheckTypedEvent(d_, ClientMessage, &ev)) {
            heard(ev);
            if (ev.xclient.message_type != protocols_ || ev.xclient.data.l[0] != static_cast<long>(ping_)) continue;
            for (Asked& a : asked)
                if (!a.done && ev.xclient.data.l[1] == a.serial) a.done = true;
        }
        const auto t = Clock::now();
        for (Asked& a : asked) {
            if (a.done || t < a.until) continue;
            // A late answer of one that has answered before is waited for; it may be slow, but
            // a key code bound anew under it would be read wrong. Past the hung limit the text
            // gives up instead.
            if (a.answers || memory_.get(a.window) == Answers::Yes) {
                if (!a.answers) {
                    a.answers = true;
                    a.until = t + kHungLimit;
                    continue;
                }
                result = {Outcome::Hung, a.window};
                break;
            }
            a.done = true;
            memory_.set(a.window, Answers::No);
        }
        if (result.outcome == Outcome::Hung) break;
        if (t >= timed_until && std::all_of(asked.begin(), asked.end(), [](const Asked& a) { return a.done; })) break;
        if (stop.load() || t > give_up) {
            result.outcome = Outcome::Stopped;
            break;
        }
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        poll(&p, 1, static_cast<int>(kPoll.count()));
        XEventsQueued(d_, QueuedAfterReading);
    }
    listen(was_listening);
    return result;
}

}  // namespace platform::xtest
