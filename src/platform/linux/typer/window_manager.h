#pragma once
// The window manager, asked whether it has caught up. It reads its events in order, and a
// window manager that rebuilds its shortcuts at every keymap notice (openbox, by default) is
// deaf to keys meanwhile, tens of milliseconds per notice on a slow server. A key that reaches
// its grab while it is behind is taken late: its switcher then starts after the person has let
// go, and waits for a release it never sees. So the person's keys that the typer sends on wait
// until the window manager has read what came before them.
//
// The typer waits for it likewise before it changes the keymap again, so that a text that
// rebinds the spare key codes many times does not leave it seconds behind.
//
// The question is the standard one for a frame estimate (_NET_REQUEST_FRAME_EXTENTS), about an
// unmapped window of our own: the window manager answers it by setting a property on that
// window once it has handled the request, and with it every event queued for it before.
#include <X11/Xlib.h>

#include <chrono>
#include <optional>

namespace platform::xtest {

// The longest a wait for the window manager lasts. It is behind by a few keymap notices at
// most; one that takes longer is not waited for again until it has answered, or a while has
// passed (a question asked while it was starting may be lost).
inline constexpr std::chrono::milliseconds kWindowManagerLimit{2000};

class WindowManager {
public:
    WindowManager() = default;
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Waits until the window manager has read every event the server sent it up to what
    // `ours` has sent so far, for at most `limit`. True at once where no window manager runs,
    // or one that cannot be asked; false when it did not answer in time, and at once while it
    // has not answered the question asked then.
    bool caught_up(Display* ours, std::chrono::milliseconds limit);

private:
    bool askable();
    // Takes the events in; whether the answer came.
    bool answered();

    Display* d_ = nullptr;  // a connection of its own: the answer is awaited apart from ours
    bool opened_ = false;
    // When a question timed out that has not been answered since.
    std::optional<std::chrono::steady_clock::time_point> unanswered_;
    Window window_ = None;
    Atom request_ = None, extents_ = None, supported_ = None, check_ = None;
};

}  // namespace platform::xtest
