#include "platform/linux/shortcuts_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>

#include <memory>
#include <vector>

namespace platform {
namespace {

// Xlib reports protocol errors to one process-wide handler: a grab refused by the server is
// caught here between two XSync calls, on the main thread.
int g_trapped_error = 0;
int trap_error(Display*, XErrorEvent* event) {
    if (g_trapped_error == 0) g_trapped_error = event->error_code;
    return 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        g_trapped_error = 0;
        previous_ = XSetErrorHandler(trap_error);
    }
    ~ErrorTrap() { XSetErrorHandler(previous_); }
    // Waits for the server's answer to everything sent so far; the first error code or 0.
    int sync() {
        XSync(display_, False);
        return g_trapped_error;
    }

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

constexpr unsigned kShortcutMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x_modifiers(std::uint8_t modifiers) {
    unsigned m = 0;
    if (modifiers & kShift) m |= ShiftMask;
    if (modifiers & kControl) m |= ControlMask;
    if (modifiers & kAlt) m |= Mod1Mask;
    if (modifiers & kSuper) m |= Mod4Mask;
    return m;
}

class X11Shortcuts final : public Shortcuts {
public:
    X11Shortcuts() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        root_ = DefaultRootWindow(display_);
        // Without this a held key sends a release before every repeated press.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        watch_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, &X11Shortcuts::on_readable, this);
    }

    ~X11Shortcuts() override {
        if (idle_) g_source_remove(idle_);
        if (watch_) g_source_remove(watch_);
        if (display_) XCloseDisplay(display_);
    }

    std::expected<void, std::string> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override {
        if (!display_) return std::unexpected("cannot open the X display (is DISPLAY set?)");
        for (auto& e : entries_)
            if (e->shortcut == shortcut) {
                e->handler = std::move(handler);
                return {};
            }
        const std::string_view name = keysym_name(shortcut.key);
        const KeySym sym = name.empty() ? NoSymbol : XStringToKeysym(std::string(name).c_str());
        if (sym == NoSymbol) return std::unexpected("unknown key \"" + shortcut.key + "\"");
        const KeyCode code = XKeysymToKeycode(display_, sym);
        if (code == 0) return std::unexpected("the key \"" + shortcut.key + "\" is not on this keyboard");

        auto entry = std::make_shared<Entry>(Entry{shortcut, code, x_modifiers(shortcut.modifiers), std::move(handler)});
        {
            ErrorTrap trap(display_);
            grab(*entry, true);
            if (const int error = trap.sync(); error != 0) {
                grab(*entry, false);
                (void)trap.sync();
                if (error == BadAccess)
                    return std::unexpected("the combination is already taken by another application (X error BadAccess)");
                char text[256] = {};
                XGetErrorText(display_, error, text, sizeof text);
                return std::unexpected(std::string("the X server refused the key grab: ") + text);
            }
        }
        entries_.push_back(std::move(entry));
        drain_soon();
        return {};
    }

    bool is_registered(const Shortcut& shortcut) const override {
        for (const auto& e : entries_)
            if (e->shortcut == shortcut) return true;
        return false;
    }

    std::expected<void, std::string> unregister(const Shortcut& shortcut) override {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if ((*it)->shortcut != shortcut) continue;
            {
                ErrorTrap trap(display_);
                grab(**it, false);
                (void)trap.sync();
            }
            entries_.erase(it);
            drain_soon();
            return {};
        }
        return std::unexpected("the shortcut " + describe(shortcut) + " is not registered");
    }

private:
    struct Entry {
        Shortcut shortcut;
        KeyCode code = 0;
        unsigned mods = 0;
        ShortcutHandler handler;
        bool held = false;
    };

    // Caps Lock and Num Lock change the event's state: grab every combination of the two.
    void grab(const Entry& e, bool on) {
        const unsigned num_lock = num_lock_mask();
        const unsigned extras[] = {0, LockMask, num_lock, LockMask | num_lock};
        for (unsigned extra : extras) {
            if (on) XGrabKey(display_, e.code, e.mods | extra, root_, False, GrabModeAsync, GrabModeAsync);
            else XUngrabKey(display_, e.code, e.mods | extra, root_);
        }
    }

    unsigned num_lock_mask() {
        const unsigned mask = XkbKeysymToModifiers(display_, XK_Num_Lock);
        return mask ? mask : Mod2Mask;
    }

    static gboolean on_readable(gint, GIOCondition, gpointer self) {
        static_cast<X11Shortcuts*>(self)->drain();
        return G_SOURCE_CONTINUE;
    }

    // Xlib may have read events off the socket during our own calls: look again from the loop.
    void drain_soon() {
        if (idle_) return;
        idle_ = g_idle_add(
            [](gpointer self) -> gboolean {
                auto* me = static_cast<X11Shortcuts*>(self);
                me->idle_ = 0;
                me->drain();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void drain() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                continue;
            }
            if (event.type == KeyPress) on_key(event.xkey, true);
            else if (event.type == KeyRelease && !is_repeat(event.xkey)) on_key(event.xkey, false);
        }
    }

    // Where detectable auto-repeat is missing, a repeat is a release followed at once by a
    // press of the same key with the same time stamp: drop the release, the press is ignored
    // as held.
    bool is_repeat(const XKeyEvent& release) {
        if (XEventsQueued(display_, QueuedAfterReading) == 0) return false;
        XEvent next;
        XPeekEvent(display_, &next);
        return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
    }

    void on_key(const XKeyEvent& key, bool down) {
        std::shared_ptr<Entry> hit;
        for (const auto& e : entries_) {
            if (e->code != key.keycode) continue;
            // The release belongs to the held key, whatever modifiers were let go first.
            if (down ? (key.state & kShortcutMask) == e->mods : e->held) {
                hit = e;
                break;
            }
        }
        if (!hit) return;
        if (down) {
            if (hit->held) return;  // auto-repeat
            hit->held = true;
        } else {
            hit->held = false;
        }
        // A copy: the handler may register or unregister shortcuts.
        const ShortcutHandler handler = hit->handler;
        const Shortcut shortcut = hit->shortcut;
        if (handler) handler(shortcut, down ? KeyState::Pressed : KeyState::Released);
    }

    Display* display_ = nullptr;
    Window root_ = 0;
    guint watch_ = 0;
    guint idle_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace

std::unique_ptr<Shortcuts> make_x11_shortcuts() { return std::make_unique<X11Shortcuts>(); }

}  // namespace platform
