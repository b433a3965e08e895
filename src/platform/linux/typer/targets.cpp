// The windows that got our keys, and the wait until they have read them.
#include <X11/Xutil.h>

#include <algorithm>

#include "platform/linux/typer/service.h"

namespace platform::xtest {

// Remembers a window as one that may not have read our keys (or mapping changes) yet.
void XTestKeyboardService::note_window(const Target& t) {
    if (std::find(unread_.begin(), unread_.end(), t) == unread_.end()) unread_.push_back(t);
}

// The client window that holds a focused window: the nearest ancestor with WM_PROTOCOLS, or
// else the top-level one. A window that is gone meanwhile ends the walk (its errors are ours
// to ignore, see x_errors.h).
Target XTestKeyboardService::target_of(Window w) {
    Window top = None;
    while (w != None && w != PointerRoot && w != root_) {
        Atom* protocols = nullptr;
        int n = 0;
        if (XGetWMProtocols(d_, w, &protocols, &n)) {
            const bool lists = std::find(protocols, protocols + n, ping_) != protocols + n;
            XFree(protocols);
            return {w, lists};
        }
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d_, w, &root, &parent, &children, &count)) return {};
        if (children) XFree(children);
        top = w;
        w = parent;
    }
    return {top, false};
}

// Waits until every window that got our keys has read them, and the mapping changes sent
// before now. False when the process is ending.
bool XTestKeyboardService::wait_until_read(Clock::time_point since) {
    const std::vector<Target> asked = unread_;
    const bool ok = reads_->wait(asked, since, stopping_, [this](Window gone) {
        std::erase_if(unread_, [&](const Target& t) { return t.window == gone; });
    });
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
