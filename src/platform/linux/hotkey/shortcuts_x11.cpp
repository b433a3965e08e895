#include "platform/linux/hotkey/shortcuts_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>

#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/linux/hotkey/grabbed_keys.h"
#include "platform/linux/hotkey/relayed_keys.h"
#include "platform/linux/x_errors.h"
#include "platform/linux/hotkey/x_input_devices.h"

namespace platform {
namespace {

constexpr unsigned kShortcutMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x_modifiers(std::uint8_t modifiers) {
    unsigned m = 0;
    if (modifiers & kShift) m |= ShiftMask;
    if (modifiers & kControl) m |= ControlMask;
    if (modifiers & kAlt) m |= Mod1Mask;
    if (modifiers & kSuper) m |= Mod4Mask;
    return m;
}

std::string taken_text() { return "the combination is already taken by another application (X error BadAccess)"; }

// F13–F24 often have no keysym on the keymap while their keys still have XKB names
// (<FK13>…<FK24>): the keycode that carries the name, or 0.
KeyCode keycode_by_xkb_name(Display* display, const std::string& key) {
    if (key.size() != 3 || key[0] != 'F') return 0;
    const int n = (key[1] - '0') * 10 + (key[2] - '0');
    if (n < 13 || n > 24) return 0;
    const std::string name = "FK" + key.substr(1);
    XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!xkb) return 0;
    KeyCode found = 0;
    if (XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
        for (int code = xkb->min_key_code; code <= xkb->max_key_code && found == 0; ++code)
            if (std::strncmp(xkb->names->keys[code].name, name.c_str(), XkbKeyNameLength) == 0)
                found = static_cast<KeyCode>(code);
    }
    XkbFreeKeyboard(xkb, 0, True);
    return found;
}

class X11Shortcuts final : public Shortcuts {
public:
    X11Shortcuts() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        x_errors::adopt(display_);
        root_ = DefaultRootWindow(display_);
        xi_opcode_ = use_xinput2(display_);
        if (xi_opcode_) {
            // Device changes renumber the devices; a key release of any keyboard ends a hold
            // whose grab an XTest release of the same key has already ended (see on_raw_release).
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_HierarchyChanged);
            XISetMask(bits, XI_RawKeyRelease);
            XIEventMask mask{XIAllDevices, sizeof bits, bits};
            XISelectEvents(display_, root_, &mask, 1);
            XFlush(display_);
        }
        watch_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, &X11Shortcuts::on_readable, this);
        relayed_keys::listen([this] { take_caught(); });
    }

    ~X11Shortcuts() override {
        relayed_keys::listen({});
        if (idle_) g_source_remove(idle_);
        if (watch_) g_source_remove(watch_);
        for (const auto& e : entries_) grabbed_keys::remove({e->code, e->mods});
        if (display_) {
            x_errors::forget(display_);
            XCloseDisplay(display_);
        }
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
        KeyCode code = XKeysymToKeycode(display_, sym);
        if (code == 0) code = keycode_by_xkb_name(display_, shortcut.key);
        if (code == 0) return std::unexpected("the key \"" + shortcut.key + "\" is not on this keyboard");
        if (!xi_opcode_) return std::unexpected("the X server lacks the XInput 2 extension");

        auto entry = std::make_shared<Entry>(Entry{shortcut, code, x_modifiers(shortcut.modifiers), std::move(handler)});
        if (auto grabbed = grab(*entry); !grabbed) return std::unexpected(grabbed.error());
        grabbed_keys::add({entry->code, entry->mods});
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
            ungrab(**it);
            grabbed_keys::remove({(*it)->code, (*it)->mods});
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

    // Caps Lock and Num Lock change the event's state: every combination of the two.
    std::vector<unsigned> variants(const Entry& e) {
        const unsigned num_lock = num_lock_mask();
        return {e.mods, e.mods | LockMask, e.mods | num_lock, e.mods | LockMask | num_lock};
    }

    // Two grabs of the combination. The XInput 2 grab on every master keyboard delivers the
    // keys: its events name the device they came from. It is asynchronous: a grab that must be
    // answered would tie the person's whole keyboard to this process being alive and quick. So
    // a key that XTest sends in the combination stays ours too; the typer never sends one (see
    // grabbed_keys.h). The core grab never fires (the XInput 2 one is matched first) but keeps
    // the combination ours: a client that holds it with a core grab, as most hotkey programs
    // do, makes ours fail with BadAccess, and one that comes later gets BadAccess in turn.
    std::expected<void, std::string> grab(const Entry& e) {
        x_errors::Trap trap(display_);
        for (unsigned mods : variants(e)) XGrabKey(display_, e.code, mods, root_, False, GrabModeAsync, GrabModeAsync);
        if (const int error = trap.sync(); error != 0) {
            ungrab(e);
            if (error == BadAccess) return std::unexpected(taken_text());
            char text[256] = {};
            XGetErrorText(display_, error, text, sizeof text);
            return std::unexpected(std::string("the X server refused the key grab: ") + text);
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_KeyPress);
        XISetMask(bits, XI_KeyRelease);
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        std::vector<XIGrabModifiers> mods;
        for (unsigned m : variants(e)) mods.push_back(XIGrabModifiers{static_cast<int>(m), 0});
        const int failed = XIGrabKeycode(display_, XIAllMasterDevices, e.code, root_, XIGrabModeAsync, XIGrabModeAsync,
                                         False, &mask, static_cast<int>(mods.size()), mods.data());
        const int error = trap.sync();
        if (failed != 0 || error != 0) {
            int status = error != 0 ? error : -1;
            for (const auto& m : mods)
                if (m.status != 0) status = m.status;
            ungrab(e);
            if (status == BadAccess || status == XIAlreadyGrabbed) return std::unexpected(taken_text());
            return std::unexpected("the X server refused the key grab (XInput 2 status " + std::to_string(status) + ")");
        }
        return {};
    }

    void ungrab(const Entry& e) {
        x_errors::Trap trap(display_);
        std::vector<XIGrabModifiers> mods;
        for (unsigned m : variants(e)) {
            XUngrabKey(display_, e.code, m, root_);
            mods.push_back(XIGrabModifiers{static_cast<int>(m), 0});
        }
        if (xi_opcode_)
            XIUngrabKeycode(display_, XIAllMasterDevices, e.code, root_, static_cast<int>(mods.size()), mods.data());
        (void)trap.sync();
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
            XGenericEventCookie& cookie = event.xcookie;
            if (event.type != GenericEvent || cookie.extension != xi_opcode_ || !XGetEventData(display_, &cookie))
                continue;
            switch (cookie.evtype) {
            case XI_KeyPress:
            case XI_KeyRelease: {
                const auto& key = *static_cast<XIDeviceEvent*>(cookie.data);
                caught_until(key.time);
                on_device_key(key, cookie.evtype == XI_KeyPress);
                break;
            }
            case XI_RawKeyRelease: {
                const auto& raw = *static_cast<XIRawEvent*>(cookie.data);
                caught_until(raw.time);
                on_raw_release(raw);
                break;
            }
            case XI_HierarchyChanged:
                xtest_.clear();
                break;
            default:
                break;
            }
            XFreeEventData(display_, &cookie);
        }
    }

    // The person's keys that the typer caught, in the order of the server's time with our own
    // events: a press it caught and a release read here once their keyboard was let go are
    // taken in the order the person made them, however late this thread reads either. Every
    // event made before the keys were caught is read first (the round trip).
    void take_caught() {
        for (auto& k : relayed_keys::take()) caught_.push_back(k);
        if (caught_.empty()) return;
        XSync(display_, False);
        drain();
        caught_until(std::nullopt);
    }

    void caught_until(std::optional<unsigned long> time) {
        while (!caught_.empty() && (!time || relayed_keys::no_later(caught_.front().time, *time))) {
            const relayed_keys::Key k = caught_.front();
            caught_.pop_front();
            on_key(k.code, k.down, k.mods);
        }
    }

    bool is_xtest(int device) {
        const auto known = xtest_.find(device);
        if (known != xtest_.end()) return known->second;
        return xtest_[device] = is_xtest_device(display_, device);
    }

    // Keys that XTest sends (our own typing, xdotool, and the person's keys that the typer sends
    // on) never drive a shortcut: the typer hands over the person's itself (relayed_keys.h). Nor
    // does the server's auto-repeat: it names the core keyboard as its source whoever holds the
    // key, so a repeat of an XTest key would pass for the person's. A person's hold begins with
    // a press that is no repeat.
    void on_device_key(const XIDeviceEvent& key, bool down) {
        if (is_xtest(key.sourceid) || (down && (key.flags & XIKeyRepeat))) return;
        on_key(static_cast<unsigned>(key.detail), down, static_cast<unsigned>(key.mods.effective));
    }

    void on_key(unsigned code, bool down, unsigned mods) {
        std::shared_ptr<Entry> hit;
        for (const auto& e : entries_) {
            if (e->code != code) continue;
            // The release belongs to the held key, whatever modifiers were let go first.
            if (down ? (mods & kShortcutMask) == e->mods : e->held) {
                hit = e;
                break;
            }
        }
        if (hit) fire(hit, down);
    }

    // A synthetic release of a held shortcut's key ends the server's grab, and the real
    // release then goes to the focused window: only this event still tells us of it. It also
    // comes while the typer holds the person's keyboard apart.
    void on_raw_release(const XIRawEvent& raw) {
        if (is_xtest(raw.sourceid)) return;
        for (const auto& e : entries_)
            if (e->held && e->code == static_cast<unsigned>(raw.detail)) return fire(e, false);
    }

    void fire(const std::shared_ptr<Entry>& hit, bool down) {
        if (down) {
            if (hit->held) return;  // auto-repeat
            hit->held = true;
        } else {
            if (!hit->held) return;
            hit->held = false;
        }
        // A copy: the handler may register or unregister shortcuts.
        const ShortcutHandler handler = hit->handler;
        const Shortcut shortcut = hit->shortcut;
        if (handler) handler(shortcut, down ? KeyState::Pressed : KeyState::Released);
    }

    Display* display_ = nullptr;
    Window root_ = 0;
    int xi_opcode_ = 0;
    guint watch_ = 0;
    guint idle_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::deque<relayed_keys::Key> caught_;  // taken from the typer, not yet ours
    // Source device id → whether it is an XTest device; forgotten when devices change.
    std::unordered_map<int, bool> xtest_;
};

}  // namespace

std::unique_ptr<Shortcuts> make_x11_shortcuts() { return std::make_unique<X11Shortcuts>(); }

}  // namespace platform
