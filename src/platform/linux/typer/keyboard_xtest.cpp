// Typing on XTEST.
//
// Keysyms on the keyboard are typed with their own keys, in the layout group that holds them:
// the group is locked for those keys and put back afterwards. The group travels in each key
// event, so the target reads it together with the key. Every other character is bound to a
// spare key code (one that has no keysym), on its plain level or on its level with Shift.
//
// A client applies a mapping change when it reads the change's notify event, but it fetches
// the mapping as the server holds it *then*: a client that is behind reads our older keys with
// whatever the mapping has become meanwhile. So a spare slot never changes while a key event
// of ours that used it may be unread. Before such a change the window is asked whether it has
// read everything (window_read.h). The bindings are kept for the next insertion and emptied
// once our keys have been idle and read, and when the process ends; while they are bound they
// are on record on the root window, so that a later process can take back what one that died
// left bound (leftovers.h).
//
// While our keys go out the person's keyboards are held apart, so that their keys never
// combine with ours (person_keys.h); the locks and the layout group they toggle meanwhile are
// followed. Before each key the focus is asked, so that at most the one key on its way when
// the focus leaves the text's window (or another client takes hold of the keyboard) goes
// astray. The server is never grabbed: a grab held while this process is stopped would
// freeze every other client.
#include "platform/linux/typer/keyboard_xtest.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/hotkey/x_input_devices.h"
#include "platform/linux/typer/leftovers.h"
#include "platform/linux/typer/service.h"
#include "platform/linux/x_errors.h"

namespace platform {
namespace xtest {
namespace {

using namespace std::chrono_literals;

// At the end of the process: the most that putting the keyboard back may wait for the typing,
// and for the windows to read the last keys typed through spare codes before those are emptied.
constexpr auto kStopLimit = 50ms;
constexpr auto kLastReadLimit = 2s;

// UTF-8 to code points; nothing for invalid input.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return std::nullopt;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c >> 6) != 0x2) return std::nullopt;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// The keysym that types a code point; nothing for controls other than line feed and tab.
std::optional<KeySym> keysym_for(char32_t cp) {
    if (cp == U'\n') return XK_Return;
    if (cp == U'\t') return XK_Tab;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return std::nullopt;
    if (cp < 0x100) return static_cast<KeySym>(cp);  // Latin-1 keysyms are the code points
    return static_cast<KeySym>(0x01000000 + cp);
}

class XTestKeyboard final : public Keyboard {
public:
    explicit XTestKeyboard(XTestKeyboardService& service) : service_(service) {}
    std::expected<void, TypeError> type(std::string_view utf8) override { return service_.type(utf8); }

private:
    XTestKeyboardService& service_;
};

}  // namespace

XTestKeyboardService::~XTestKeyboardService() {
    stop();
    {
        std::lock_guard lock(wake_mu_);
        wake_.notify_all();
    }
    restorer_.join();
    std::lock_guard lock(mu_);
    persons_.reset();
    moves_.reset();
    reads_.reset();
    if (d_) {
        x_errors::forget(d_);
        XCloseDisplay(d_);
    }
}

void XTestKeyboardService::stop() {
    if (stopping_.exchange(true)) return;
    {
        std::lock_guard lock(wake_mu_);
        wake_.notify_all();
    }
    std::unique_lock lock(mu_, std::defer_lock);
    if (lock.try_lock_for(kStopLimit)) {
        if (!d_) return;
        if (spare_ && spare_->any_pending()) {
            const std::atomic<bool> never{false};
            reads_->wait(unread_, last_key_, never, [](Window) {}, Clock::now() + kLastReadLimit);
        }
        put_back(d_, false);
        return;
    }
    // The typing is stuck in the server: put everything back through a connection of our own.
    if (Display* d = XOpenDisplay(nullptr)) {
        x_errors::adopt(d);
        put_back(d, typing_.load());
        x_errors::forget(d);
        XCloseDisplay(d);
    }
}

std::expected<std::unique_ptr<Keyboard>, std::string> XTestKeyboardService::create() {
    std::lock_guard lock(mu_);
    if (stopping()) return std::unexpected("the application is ending");
    if (auto opened = open(); !opened) return std::unexpected(opened.error());
    return std::make_unique<XTestKeyboard>(*this);
}

std::expected<void, std::string> XTestKeyboardService::open() {
    if (d_) return {};
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::unexpected("cannot open the X display");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
        XCloseDisplay(d);
        return std::unexpected("the X server has no XTEST extension");
    }
    x_errors::adopt(d);
    d_ = d;
    root_ = DefaultRootWindow(d);
    reads_.emplace(d);
    moves_.emplace(d);
    persons_.emplace(d, use_xinput2(d), wm_);
    ping_ = XInternAtom(d, "_NET_WM_PING", False);
    XDisplayKeycodes(d, &min_, &max_);
    int per = 0;
    XFree(XGetKeyboardMapping(d, static_cast<KeyCode>(min_), 1, &per));
    per_ = std::max(per, 1);
    // What a process of ours that died left bound is free again, and counts as spare below.
    if (const auto left = leftovers::reclaim(d); !left.empty()) {
        std::vector<KeySym> none(static_cast<std::size_t>(per_), NoSymbol);
        for (std::uint8_t code : left) XChangeKeyboardMapping(d, code, per_, none.data(), 1);
        XSync(d, False);
    }
    std::vector<std::uint8_t> pool;
    if (KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_), max_ - min_ + 1, &per)) {
        for (int kc = min_; kc <= max_; ++kc) {
            const KeySym* row = map + static_cast<std::ptrdiff_t>(kc - min_) * per;
            if (std::all_of(row, row + per, [](KeySym s) { return s == NoSymbol; }))
                pool.push_back(static_cast<std::uint8_t>(kc));
        }
        XFree(map);
    }
    pool_ = pool;
    pool_ready_ = true;
    spare_.emplace(std::move(pool), 4);
    return {};
}

std::expected<void, TypeError> XTestKeyboardService::type(std::string_view utf8) {
    auto points = decode_utf8(utf8);
    if (!points) return std::unexpected(TypeError{"the text is not valid UTF-8"});
    // The keysyms to type, and after each how many code points of the text are done.
    std::vector<KeySym> syms;
    std::vector<std::size_t> done;
    syms.reserve(points->size());
    for (std::size_t i = 0; i < points->size(); ++i)
        if (auto sym = keysym_for((*points)[i])) {
            syms.push_back(*sym);
            done.push_back(i + 1);
        }
    if (syms.empty()) return {};
    std::unique_lock lock(mu_);
    if (stopping()) return std::unexpected(TypeError{"the application is ending"});
    if (auto opened = open(); !opened) return std::unexpected(TypeError{opened.error()});
    Stop stop;
    const std::size_t sent = type_locked(syms, stop);
    lock.unlock();
    {
        std::lock_guard wake(wake_mu_);
        ++typed_;
        wake_.notify_all();
    }
    if (stop) return std::unexpected(TypeError{stop.why, sent == 0 ? 0 : done[sent - 1]});
    return {};
}

std::size_t XTestKeyboardService::type_locked(const std::vector<KeySym>& syms, Stop& stop) {
    XkbStateRec state{};
    if (XkbGetState(d_, XkbUseCoreKbd, &state) != Success) {
        stop = {"the keyboard state cannot be read"};
        return 0;
    }
    read_keyboard(state);
    // The characters that go to spare keys, in order: what the bindings plan from.
    std::vector<sk::Sym> upcoming;
    for (KeySym s : syms)
        if (!direct_.contains(s)) upcoming.push_back(static_cast<sk::Sym>(s));

    // The text goes to the window that has the focus now, and only there.
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    focus_ = focus;
    text_target_ = target_of(focus);
    focus_window_ = text_target_.window;
    watch(text_target_.window);
    moves_->watch(text_target_.window);
    reads_->listen(true);
    reads_->ask_ahead(text_target_);
    persons_->refresh();

    // Caps Lock would turn every letter, bound ones too, into its capital: off while typing,
    // and afterwards as the person left it.
    person_caps_ = (state.locked_mods & LockMask) != 0;
    person_group_ = group_ = state.locked_group;
    saved_caps_ = person_caps_;
    saved_group_ = person_group_;
    typing_ = true;
    if (person_caps_) XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, 0);
    std::size_t next_spare = 0, i = 0;
    grab_seen_ = false;
    // A hold of the keyboard at the start may be our own hotkey's, the person already holding
    // it for the next dictation: it passes once they let go.
    if ((stop = keyboard_free())) stop = grab_passes();
    for (; !stop && i < syms.size(); ++i) {
        if ((stop = before_key())) break;
        Key key;
        if (auto it = direct_.find(syms[i]); it != direct_.end()) {
            key = it->second;
        } else {
            auto slot = spare_->find(static_cast<sk::Sym>(syms[i]));
            if (!slot) {
                if (!rebind(std::span(upcoming).subspan(next_spare), state, stop)) break;
                // The rebind waited for the window: the user may have pressed keys meanwhile.
                if ((stop = before_key())) break;
                slot = spare_->find(static_cast<sk::Sym>(syms[i]));
                if (!slot) {
                    stop = {"the keyboard has no free key code to type with"};
                    break;
                }
            }
            spare_->touch(*slot);
            ++next_spare;
            key = slot_key(*slot);
        }
        if (key.group >= 0 && key.group != group_) {
            XkbLockGroup(d_, XkbUseCoreKbd, static_cast<unsigned>(key.group));
            group_ = key.group;
        }
        press(key);
    }
    persons_->release();
    let_up_stuck_keys();
    follow_person();
    if (group_ != person_group_) XkbLockGroup(d_, XkbUseCoreKbd, static_cast<unsigned>(person_group_));
    if (person_caps_) XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, LockMask);
    watch(None);
    reads_->listen(false);
    XSync(d_, False);
    take_events();
    last_key_ = Clock::now();
    typing_ = false;
    return stop ? reached(i) : i;
}

// The key's events leave in one write, flushed at once: a key is never left down in the server
// (where it would repeat) while this process is stopped.
void XTestKeyboardService::press(const Key& k) {
    if (k.shift) XTestFakeKeyEvent(d_, shift_, True, CurrentTime);
    if (k.level3) XTestFakeKeyEvent(d_, level3_, True, CurrentTime);
    last_press_ = NextRequest(d_);
    XTestFakeKeyEvent(d_, k.code, True, CurrentTime);
    XTestFakeKeyEvent(d_, k.code, False, CurrentTime);
    if (k.level3) XTestFakeKeyEvent(d_, level3_, False, CurrentTime);
    if (k.shift) XTestFakeKeyEvent(d_, shift_, False, CurrentTime);
    XFlush(d_);
    last_key_ = Clock::now();
    ++sent_;
    // The window has a key of ours to read now.
    note_window(text_target_);
}

}  // namespace xtest

std::unique_ptr<KeyboardService> make_xtest_keyboard() {
    return std::make_unique<xtest::XTestKeyboardService>();
}

}  // namespace platform
