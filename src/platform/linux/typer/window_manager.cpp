/*
 * Tells a caller whether the window manager has worked through the events queued for it. It sends
 * a question over a private connection and watches for a property to be set on an unmapped window
 * of its own. The connection, atoms and window are made on the first call and reused, while
 * support is looked up afresh on each call. A timeout is remembered, so later calls fail fast
 * instead of each paying the full wait.
 */
#include "platform/linux/typer/window_manager.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <vector>

#include "platform/linux/x_errors.h"

namespace platform::xtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kAskAgain = std::chrono::seconds(10);

// A window property's 32-bit items; empty when it is missing.
std::vector<unsigned long> items(Display* d, Window w, Atom name, Atom type) {
    Atom got = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, name, 0, 1024, False, type, &got, &format, &n, &left, &data) == Success && data &&
        format == 32) {
        // Xlib hands 32-bit items back as an array of longs, even where a long has 64 bits.
        const auto* v = reinterpret_cast<const unsigned long*>(data);
        out.assign(v, v + n);
    }
    if (data) XFree(data);
    return out;
}

}  // namespace

WindowManager::~WindowManager() {
    if (!d_) return;
    // Needs the connection still open, since it syncs on it.
    x_errors::forget(d_);
    XCloseDisplay(d_);
}

// A window manager runs (it names its check window on the root) and lists the request.
bool WindowManager::askable() {
    if (!opened_) {
        // Set before opening, so a failed open is not retried: every later call ends at the null
        // check below.
        opened_ = true;
        d_ = XOpenDisplay(nullptr);
        if (!d_) return false;
        x_errors::adopt(d_);
        request_ = XInternAtom(d_, "_NET_REQUEST_FRAME_EXTENTS", False);
        extents_ = XInternAtom(d_, "_NET_FRAME_EXTENTS", False);
        supported_ = XInternAtom(d_, "_NET_SUPPORTED", False);
        check_ = XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False);
        XSetWindowAttributes attrs{};
        attrs.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWEventMask, &attrs);
    }
    if (!d_) return false;
    const Window root = DefaultRootWindow(d_);
    if (items(d_, root, check_, XA_WINDOW).empty()) return false;
    const auto listed = items(d_, root, supported_, XA_ATOM);
    return std::find(listed.begin(), listed.end(), request_) != listed.end();
}

bool WindowManager::answered() {
    bool got = false;
    XEvent ev;
    // Empties the queue even after a match, so no old notice is left to pass for a later answer.
    while (XPending(d_)) {
        XNextEvent(d_, &ev);
        got = got || (ev.type == PropertyNotify && ev.xproperty.window == window_ &&
                      ev.xproperty.atom == extents_ && ev.xproperty.state == PropertyNewValue);
    }
    return got;
}

// The sync must come before the question: the server keeps no order between two connections, so
// the question could otherwise overtake what `ours` sent.
bool WindowManager::caught_up(Display* ours, std::chrono::milliseconds limit) {
    // What we sent has been handled by the server, its events queued for the window manager.
    XSync(ours, False);
    if (!askable()) return true;
    // One that let a question go unanswered is not waited for again until it answers it.
    if (unanswered_ && !answered() && Clock::now() - *unanswered_ < kAskAgain) return false;
    unanswered_.reset();
    // This raises a PropertyDelete notice, which answered() does not count.
    XDeleteProperty(d_, window_, extents_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window_;
    ev.xclient.message_type = request_;
    ev.xclient.format = 32;
    XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d_);
    const auto end = Clock::now() + limit;
    for (;;) {
        if (answered()) return true;
        // Rounds down, so with 0.4 ms left the wait already ends.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) {
            unanswered_ = Clock::now();
            return false;
        }
        pollfd fd{ConnectionNumber(d_), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()));
    }
}

}  // namespace platform::xtest
