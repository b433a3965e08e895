#include "platform/linux/typer/focus_moves.h"

#include <algorithm>
#include <mutex>
#include <vector>

// Xlib's extension hooks; its min and max macros would shadow the standard library's.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace platform::xtest {
namespace {

using Converter = Bool (*)(Display*, XEvent*, xEvent*);

// The watches by connection, and Xlib's own converters that ours hands the events to.
struct Hooked {
    Display* display;
    FocusMoves* moves;
    Converter in, out;
};
std::mutex g_mu;
std::vector<Hooked> g_hooked;

Bool hook(Display* d, XEvent* out, xEvent* wire) { return FocusMoves::convert(d, out, wire); }

}  // namespace

FocusMoves::FocusMoves(Display* display) : d_(display) {
    const Converter in = XESetWireToEvent(d_, FocusIn, hook);
    const Converter out = XESetWireToEvent(d_, FocusOut, hook);
    std::lock_guard lock(g_mu);
    g_hooked.push_back({d_, this, in, out});
}

FocusMoves::~FocusMoves() {
    Converter in = nullptr, out = nullptr;
    {
        std::lock_guard lock(g_mu);
        auto it = std::find_if(g_hooked.begin(), g_hooked.end(), [&](const Hooked& h) { return h.moves == this; });
        if (it == g_hooked.end()) return;
        in = it->in;
        out = it->out;
        g_hooked.erase(it);
    }
    XESetWireToEvent(d_, FocusIn, in);
    XESetWireToEvent(d_, FocusOut, out);
}

void FocusMoves::watch(Window w) {
    window_ = w;
    left_after_ = 0;
}

Bool FocusMoves::convert(Display* d, XEvent* out, void* wire) {
    auto* event = static_cast<xEvent*>(wire);
    Converter next = nullptr;
    FocusMoves* moves = nullptr;
    {
        std::lock_guard lock(g_mu);
        for (const Hooked& h : g_hooked)
            if (h.display == d) {
                next = (event->u.u.type & 0x7F) == FocusIn ? h.in : h.out;
                moves = h.moves;
            }
    }
    if (!next || !next(d, out, event)) return False;
    if (out->type == FocusIn || out->type == FocusOut) moves->see(out->xfocus);
    return True;
}

void FocusMoves::see(const XFocusChangeEvent& e) {
    if (e.window != window_ || window_ == None) return;
    // Moves within the window, and the pointer's part of a move, leave the focus where it is.
    if (e.detail == NotifyInferior || e.detail == NotifyPointer) return;
    // A grab's start and end move no focus: our own holds of the person's keyboards show so, and
    // another client's grab stops the text before a key of ours follows it (grab_seen_).
    if (e.mode == NotifyGrab || e.mode == NotifyUngrab) return;
    if (e.type == FocusIn)
        left_after_ = 0;
    else if (left_after_ == 0)
        left_after_ = e.serial;
}

}  // namespace platform::xtest
