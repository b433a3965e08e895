#pragma once
// X protocol errors as values. Xlib has one error handler for the whole process and its
// default ends the process; GTK installs its own at start. Ours is installed once and never
// swapped: it records the errors of the connections we opened, per connection, and hands the
// rest to the handler it replaced. A request about another client's window (a ping, a tree or
// property query) may meet a window that has just gone: that must never end the process.
#include <X11/Xlib.h>

namespace platform::x_errors {

// Records this connection's errors from now on (and puts our handler in place, keeping the
// one before it for every other connection). Any thread.
void adopt(Display* display);
// Before XCloseDisplay; waits for the errors of what was sent so far.
void forget(Display* display);
// Our handler again, in front of one installed since (GTK's, at its start). Main thread.
void install();

// The errors of the requests made on `display` while it lives. One thread per connection.
class Trap {
public:
    explicit Trap(Display* display);
    // Waits for the server's answer to everything sent so far: the first error's code, or 0.
    int sync();
    // The error of the request with this serial (NextRequest before it), once answered; or 0.
    int at(unsigned long serial) const;

private:
    Display* display_;
    unsigned long first_;
};

}  // namespace platform::x_errors
