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
        if (const auto lists = lists_ping(d_, w, ping_)) return {w, *lists};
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
// before now. A window that stopped answering is given up on, and the text with it.
Stop XTestKeyboardService::wait_until_read(Clock::time_point since) {
    const std::vector<Target> asked = unread_;
    const auto result = reads_->wait(asked, since, stopping_, [this](Window gone) {
        std::erase_if(unread_, [&](const Target& t) { return t.window == gone; });
    });
    take_events();
    using Outcome = ReadWait::Outcome;
    if (result.outcome == Outcome::Stopped) return {"the application is ending"};
    if (result.outcome == Outcome::Hung) {
        // What it has not read yet may come out wrong if it ever reads it: nothing more is
        // typed, and later texts do not wait for it.
        std::erase_if(unread_, [&](const Target& t) { return t.window == result.hung; });
        return {"the window stopped reading the keys; the rest of the text was not typed"};
    }
    unread_.clear();
    spare_->settle();
    return {};
}

// Our connection's events: pongs are remembered, a grab of the keyboard or a focus change on
// the text's window noted; mapping notices and the root's structure events are of no use. The
// person's keys that came while their keyboards are held (XInput events) stay for them.
void XTestKeyboardService::take_events() {
    auto not_input = [](Display*, XEvent* ev, XPointer) -> Bool { return ev->type != GenericEvent; };
    XEvent ev;
    while (XCheckIfEvent(d_, &ev, not_input, nullptr)) {
        reads_->heard(ev);
        // Our own look at the keyboard's grab (keyboard_free) shows as a grab too.
        if (ev.type == FocusOut && ev.xfocus.window == watched_ && ev.xfocus.mode == NotifyGrab &&
            ev.xfocus.serial != own_grab_)
            grab_seen_ = true;
    }
}

}  // namespace platform::xtest
