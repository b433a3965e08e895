// Whether the windows that got our keys have read them: _NET_WM_PING, or a time for windows
// that do not answer pings.
#include "platform/linux/xtest_service.h"

#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace platform::xtest {
namespace {

using namespace std::chrono_literals;

// A window that answers pings but does not answer ours within this is taken as hung.
constexpr auto kPongLimit = 5s;
// How long after our last key (or mapping change) a window that cannot answer pings is taken
// to have read it (handled it). Busy windows stop reading for a few hundred milliseconds.
constexpr auto kUnreadWait = 1s;

}  // namespace

// Remembers the window that has the focus as one that gets our keys.
void XTestKeyboardService::note_focus() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    if (focus != focus_) {
        focus_ = focus;
        focus_target_ = target_of(focus);
    }
    const bool known = std::any_of(unread_.begin(), unread_.end(),
                                   [&](const Target& t) { return t.window == focus_target_.window; });
    if (!known) unread_.push_back(focus_target_);
}

// The client window that holds a focused window: the nearest ancestor with WM_PROTOCOLS.
Target XTestKeyboardService::target_of(Window w) {
    while (w != None && w != PointerRoot && w != root_) {
        Atom* protocols = nullptr;
        int n = 0;
        if (XGetWMProtocols(d_, w, &protocols, &n)) {
            const bool pings = std::find(protocols, protocols + n, ping_) != protocols + n;
            XFree(protocols);
            return {w, pings};
        }
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d_, w, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        w = parent;
    }
    return {};
}

// Waits until every window that got our keys has read them, and the mapping changes sent before
// now: the pong of a window that answers pings comes after it has handled every event sent
// before the ping; any other window is given kUnreadWait after `since`. False when the process
// is ending.
bool XTestKeyboardService::wait_until_read(Clock::time_point since) {
    std::vector<std::pair<Window, long>> waiting;
    const bool timed = unread_.empty() || std::any_of(unread_.begin(), unread_.end(), [](const Target& t) { return !t.pings; });
    for (const Target& t : unread_) {
        if (!t.pings) continue;
        if (waiting.empty()) XSelectInput(d_, root_, SubstructureNotifyMask);  // pongs go to the root
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = t.window;
        ev.xclient.message_type = wm_protocols_;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(ping_);
        ev.xclient.data.l[1] = ++ping_serial_;
        ev.xclient.data.l[2] = static_cast<long>(t.window);
        XSendEvent(d_, t.window, False, NoEventMask, &ev);
        waiting.emplace_back(t.window, ping_serial_);
    }
    XFlush(d_);
    const auto pong_end = Clock::now() + kPongLimit;
    const auto time_end = since + kUnreadWait;
    bool ok = true;
    while ((!waiting.empty() && Clock::now() < pong_end) || (timed && Clock::now() < time_end)) {
        if (stopping()) {
            ok = false;
            break;
        }
        while (XPending(d_)) {
            XEvent ev;
            XNextEvent(d_, &ev);
            if (ev.type != ClientMessage || ev.xclient.message_type != wm_protocols_ ||
                ev.xclient.data.l[0] != static_cast<long>(ping_))
                continue;
            std::erase_if(waiting, [&](const auto& w) { return w.second == ev.xclient.data.l[1]; });
        }
        if (waiting.empty() && !timed) break;
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        poll(&p, 1, static_cast<int>(kPoll.count()));
    }
    XSelectInput(d_, root_, NoEventMask);
    drain_events();
    if (!ok) return false;
    unread_.clear();
    spare_->settle();
    return true;
}

// Our connection's events (mapping notices, stray pongs) are of no further use.
void XTestKeyboardService::drain_events() {
    while (XPending(d_)) {
        XEvent ev;
        XNextEvent(d_, &ev);
    }
}

}  // namespace platform::xtest
