#pragma once
// When the keyboard focus left the text's window, in the order of our own requests: a focus
// event names the last request of ours the server had done when it came about. The events are
// noted as they come off the connection, whoever takes them off the queue later.
#include <X11/Xlib.h>

#include <atomic>

namespace platform::xtest {

class FocusMoves {
public:
    explicit FocusMoves(Display* display);
    ~FocusMoves();
    FocusMoves(const FocusMoves&) = delete;
    FocusMoves& operator=(const FocusMoves&) = delete;

    // Watches `w` from now on (None: nothing), as if the focus were in it; the window must
    // select FocusChangeMask on the connection.
    void watch(Window w);
    // The last request of ours the server had done when the focus last left the window and did
    // not come back; 0 while it is there.
    unsigned long left_after() const { return left_after_; }

    // The connection's converter of focus events off the wire (Xlib's extension hook).
    static Bool convert(Display* d, XEvent* out, void* wire);

private:
    void see(const XFocusChangeEvent& e);

    Display* d_;
    std::atomic<Window> window_{None};
    std::atomic<unsigned long> left_after_{0};
};

}  // namespace platform::xtest
