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
// read everything (_NET_WM_PING, which clients answer in the order of their events); a window
// that cannot answer is given kUnreadWait after our last key. The bindings are kept for the
// next insertion and emptied once our keys have been idle and read, and when the process ends.
#include "platform/linux/keyboard_xtest.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/linux/spare_keys.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace sk = spare_keys;

// Keys sent between two looks at the keyboard (keys held by the user, the focused window).
constexpr int kChunk = 16;
constexpr auto kPoll = 5ms;
// The longest typing waits for keys the user holds (the next dictation's hotkey, say) before
// it gives up the rest of the text rather than type it combined with them.
constexpr auto kHeldLimit = 120s;
// A window that answers pings but does not answer ours within this is taken as hung.
constexpr auto kPongLimit = 5s;
// How long after our last key (or mapping change) a window that cannot answer pings is taken
// to have read it (handled it). Busy windows stop reading for a few hundred milliseconds.
constexpr auto kUnreadWait = 1s;
// Bindings stay this long after the last key, for the next insertion to reuse.
constexpr auto kIdleRestore = 500ms;
// At the end of the process: the most that putting the keyboard back may wait for the typing.
constexpr auto kStopLimit = 50ms;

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

// The group a key reads for the keyboard's group, by the key's rule for groups it lacks.
int effective_group(unsigned char info, int groups, int active) {
    if (active < groups) return active;
    switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange: return groups - 1;
        case XkbRedirectIntoRange: {
            const int to = XkbOutOfRangeGroupNumber(info);
            return to < groups ? to : 0;
        }
        default: return active % groups;
    }
}

// What a key types in a group with these modifiers, by its key type.
KeySym typed_sym(XkbDescPtr xkb, int kc, int group, unsigned mods) {
    const int groups = XkbKeyNumGroups(xkb, kc);
    if (groups == 0) return NoSymbol;
    const int g = effective_group(XkbKeyGroupInfo(xkb, kc), groups, group);
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, g);
    int level = 0;
    for (int i = 0; i < type->map_count; ++i) {
        const XkbKTMapEntryRec& e = type->map[i];
        if (e.active && e.mods.mask == (mods & type->mods.mask)) {
            level = e.level;
            break;
        }
    }
    return level < XkbKeyGroupWidth(xkb, kc, g) ? XkbKeySymEntry(xkb, kc, level, g) : NoSymbol;
}

struct Key {
    KeyCode code = 0;
    int group = -1;  // the layout group to lock for it; -1: any
    bool shift = false;
};

// A window that got our keys: its top-level client window, and whether it answers pings.
struct Target {
    Window window = None;
    bool pings = false;
};

class XTestKeyboardService final : public KeyboardService {
public:
    XTestKeyboardService() : restorer_([this] { restore_when_idle(); }) {}
    ~XTestKeyboardService() override {
        stop();
        {
            std::lock_guard lock(wake_mu_);
            wake_.notify_all();
        }
        restorer_.join();
        std::lock_guard lock(mu_);
        if (d_) XCloseDisplay(d_);
    }

    std::expected<std::unique_ptr<Keyboard>, std::string> create() override;
    std::expected<void, std::string> type(std::string_view utf8);

    void stop() override {
        if (stopping_.exchange(true)) return;
        {
            std::lock_guard lock(wake_mu_);
            wake_.notify_all();
        }
        std::unique_lock lock(mu_, std::defer_lock);
        if (lock.try_lock_for(kStopLimit)) {
            if (d_) put_back(d_, false);
            return;
        }
        // The typing is stuck in the server: put everything back through a connection of our own.
        if (Display* d = XOpenDisplay(nullptr)) {
            put_back(d, typing_.load());
            XCloseDisplay(d);
        }
    }

private:
    std::expected<void, std::string> open();
    std::expected<void, std::string> type_locked(const std::vector<KeySym>& syms);
    void read_keyboard(const XkbStateRec& state);
    bool wait_hands_free(std::string& error);
    bool rebind(std::span<const sk::Sym> upcoming, const XkbStateRec& state, std::string& error);
    bool verify(const std::vector<sk::Change>& changes, const XkbStateRec& state);
    void write_rows(Display* d, std::vector<std::uint8_t> codes, bool empty);
    void press(const Key& k);
    void note_focus();
    Target target_of(Window w);
    bool wait_until_read(Clock::time_point since);
    void drain_events();
    void put_back(Display* d, bool state_too);
    void restore_when_idle();
    bool stopping() const { return stopping_.load(); }

    std::timed_mutex mu_;  // everything below that is not atomic
    std::atomic<bool> stopping_{false};
    Display* d_ = nullptr;
    Window root_ = None;
    Atom wm_protocols_ = None, ping_ = None;
    int min_ = 0, max_ = 0, per_ = 1;
    KeyCode shift_ = 0;
    std::unordered_map<KeySym, Key> direct_;
    std::optional<sk::Table> spare_;
    std::vector<Target> unread_;  // windows that may not have read all our keys yet
    Window focus_ = None;
    Target focus_target_;
    Clock::time_point last_key_{};
    long ping_serial_ = 0x7F000000;

    // What the end of the process needs when the typing cannot be stopped in time.
    std::atomic<bool> typing_{false};
    std::atomic<int> saved_group_{0};
    std::atomic<bool> saved_caps_{false};
    std::vector<std::uint8_t> pool_;  // set once, before the first binding
    std::atomic<bool> pool_ready_{false};

    std::mutex wake_mu_;
    std::condition_variable wake_;
    std::uint64_t typed_ = 0, restored_ = 0;  // insertions ended, and those put back after
    std::thread restorer_;
};

class XTestKeyboard final : public Keyboard {
public:
    explicit XTestKeyboard(XTestKeyboardService& service) : service_(service) {}
    std::expected<void, std::string> type(std::string_view utf8) override { return service_.type(utf8); }

private:
    XTestKeyboardService& service_;
};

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
    d_ = d;
    root_ = DefaultRootWindow(d);
    wm_protocols_ = XInternAtom(d, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(d, "_NET_WM_PING", False);
    XDisplayKeycodes(d, &min_, &max_);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_), max_ - min_ + 1, &per);
    per_ = std::max(per, 1);
    std::vector<std::uint8_t> pool;
    if (map) {
        for (int kc = min_; kc <= max_; ++kc) {
            const KeySym* row = map + static_cast<std::ptrdiff_t>(kc - min_) * per;
            if (std::all_of(row, row + per, [](KeySym s) { return s == NoSymbol; }))
                pool.push_back(static_cast<std::uint8_t>(kc));
        }
        XFree(map);
    }
    pool_ = pool;
    pool_ready_ = true;
    spare_.emplace(std::move(pool), 2);
    return {};
}

std::expected<void, std::string> XTestKeyboardService::type(std::string_view utf8) {
    auto points = decode_utf8(utf8);
    if (!points) return std::unexpected("the text is not valid UTF-8");
    std::vector<KeySym> syms;
    syms.reserve(points->size());
    for (char32_t cp : *points)
        if (auto sym = keysym_for(cp)) syms.push_back(*sym);
    if (syms.empty()) return {};
    std::unique_lock lock(mu_);
    if (stopping()) return std::unexpected("the application is ending");
    if (auto opened = open(); !opened) return std::unexpected(opened.error());
    auto typed = type_locked(syms);
    drain_events();
    lock.unlock();
    std::lock_guard wake(wake_mu_);
    ++typed_;
    wake_.notify_all();
    return typed;
}

std::expected<void, std::string> XTestKeyboardService::type_locked(const std::vector<KeySym>& syms) {
    XkbStateRec state{};
    if (XkbGetState(d_, XkbUseCoreKbd, &state) != Success) return std::unexpected("the keyboard state cannot be read");
    read_keyboard(state);
    // The characters that go to spare keys, in order: what the bindings plan from.
    std::vector<sk::Sym> upcoming;
    for (KeySym s : syms)
        if (!direct_.contains(s)) upcoming.push_back(static_cast<sk::Sym>(s));

    // Caps Lock would turn every letter, bound ones too, into its capital: off while typing.
    const bool caps = (state.locked_mods & LockMask) != 0;
    saved_caps_ = caps;
    saved_group_ = state.locked_group;
    typing_ = true;
    if (caps) XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, 0);
    int group = state.group;
    std::string error;
    std::size_t next_spare = 0;
    for (std::size_t i = 0; i < syms.size(); ++i) {
        if (i % kChunk == 0) {
            XSync(d_, False);
            last_key_ = Clock::now();
            note_focus();
            if (!wait_hands_free(error)) break;
        }
        if (stopping()) {
            error = "the application is ending";
            break;
        }
        Key key;
        if (auto it = direct_.find(syms[i]); it != direct_.end()) {
            key = it->second;
        } else {
            auto slot = spare_->find(static_cast<sk::Sym>(syms[i]));
            if (!slot) {
                XSync(d_, False);
                last_key_ = Clock::now();
                if (!rebind(std::span(upcoming).subspan(next_spare), state, error)) break;
                // The rebind waited for the window: the user may have pressed keys meanwhile.
                if (!wait_hands_free(error)) break;
                slot = spare_->find(static_cast<sk::Sym>(syms[i]));
                if (!slot) {
                    error = "the keyboard has no free key code to type with";
                    break;
                }
            }
            spare_->touch(*slot);
            ++next_spare;
            key = {slot->code, -1, slot->level == 1};
        }
        if (key.group >= 0 && key.group != group) {
            XkbLockGroup(d_, XkbUseCoreKbd, static_cast<unsigned>(key.group));
            group = key.group;
        }
        press(key);
    }
    if (group != state.group) XkbLockGroup(d_, XkbUseCoreKbd, state.locked_group);
    if (caps) XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, LockMask);
    XSync(d_, False);
    last_key_ = Clock::now();
    typing_ = false;
    if (!error.empty()) return std::unexpected(error);
    return {};
}

// The keys of the keyboard by what they type: every layout group, plain and with Shift, the
// active group first. Spare key codes of ours are not the keyboard's. A keymap replaced since
// our last insertion (setxkbmap) took our bindings with it: the spare codes are found anew.
void XTestKeyboardService::read_keyboard(const XkbStateRec& state) {
    direct_.clear();
    shift_ = 0;
    XkbDescPtr xkb = XkbGetMap(d_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return;
    const unsigned locked = state.locked_mods & ~static_cast<unsigned>(LockMask);
    int groups = 1;
    for (int kc = min_; kc <= max_; ++kc) groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(xkb, kc)));

    const auto& codes = spare_->codes();
    bool ours = true;
    for (std::uint8_t code : codes)
        for (int level = 0; level < spare_->levels(); ++level)
            ours = ours && typed_sym(xkb, code, state.group, level ? ShiftMask : 0) == spare_->row_entry(code, level);
    if (!ours) {
        std::vector<std::uint8_t> pool;
        for (int kc = min_; kc <= max_; ++kc)
            if (XkbKeyNumGroups(xkb, kc) == 0 || XkbKeyNumSyms(xkb, kc) == 0) pool.push_back(static_cast<std::uint8_t>(kc));
        spare_.emplace(std::move(pool), spare_->levels());
        unread_.clear();
    }

    for (int kc = min_; kc <= max_; ++kc) {
        const KeySym plain = typed_sym(xkb, kc, state.group, locked);
        if (plain == XK_Shift_L || (plain == XK_Shift_R && shift_ == 0)) shift_ = static_cast<KeyCode>(kc);
    }
    // Without a Shift key a spare key code holds one keysym.
    if (shift_ == 0 && spare_->levels() > 1) spare_->set_levels(1);
    for (int step = 0; step < groups; ++step) {
        const int g = (state.group + step) % groups;
        for (int shift = 0; shift < (shift_ ? 2 : 1); ++shift) {
            for (int kc = min_; kc <= max_; ++kc) {
                if (std::find(spare_->codes().begin(), spare_->codes().end(), kc) != spare_->codes().end()) continue;
                const KeySym sym = typed_sym(xkb, kc, g, locked | (shift ? ShiftMask : 0));
                if (sym != NoSymbol) direct_.try_emplace(sym, Key{static_cast<KeyCode>(kc), g, shift == 1});
            }
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
}

// Waits while any key of the keyboard is down: typed keys would combine with the user's
// modifiers, or go to the hotkey's grab instead of the window. Our own keys are all up here.
bool XTestKeyboardService::wait_hands_free(std::string& error) {
    const auto end = Clock::now() + kHeldLimit;
    for (;;) {
        char keys[32];
        XQueryKeymap(d_, keys);
        if (std::all_of(std::begin(keys), std::end(keys), [](char c) { return c == 0; })) return true;
        if (stopping()) {
            error = "the application is ending";
            return false;
        }
        if (Clock::now() > end) {
            error = "keys were held down for two minutes; the rest of the text was not typed";
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

bool XTestKeyboardService::rebind(std::span<const sk::Sym> upcoming, const XkbStateRec& state, std::string& error) {
    auto changes = spare_->plan(upcoming);
    if (changes.empty()) return true;
    const bool unread = std::any_of(changes.begin(), changes.end(), [&](const sk::Change& c) {
        return c.from != sk::kNone && spare_->pending(c.slot);
    });
    if (unread && !wait_until_read(last_key_)) {
        error = "the application is ending";
        return false;
    }
    spare_->apply(changes);
    std::vector<std::uint8_t> codes;
    for (const auto& c : changes) codes.push_back(c.slot.code);
    write_rows(d_, codes, false);
    XSync(d_, False);
    // Some clients (Tk) read a key's text as soon as the key reaches them but apply a mapping
    // change only when they handle it: no key goes out before the window has handled this one.
    note_focus();
    if (!wait_until_read(Clock::now())) {
        error = "the application is ending";
        return false;
    }
    if (verify(changes, state) || spare_->levels() == 1) return true;
    // The keyboard does not give the Shift level of a spare key: one keysym per key code.
    spare_->set_levels(1);
    write_rows(d_, spare_->codes(), true);
    return rebind(upcoming, state, error);
}

// Whether each changed slot types its keysym now, read back from the server.
bool XTestKeyboardService::verify(const std::vector<sk::Change>& changes, const XkbStateRec& state) {
    XkbDescPtr xkb = XkbGetMap(d_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return false;
    bool ok = true;
    for (const auto& c : changes)
        ok = ok && typed_sym(xkb, c.slot.code, state.group, c.slot.level ? ShiftMask : 0) == c.to;
    XkbFreeKeyboard(xkb, 0, True);
    return ok;
}

// Each key code's row holds its levels over and over (plain, Shift, plain, Shift …), so every
// group and level of the key types one of them. One request per run of neighbouring codes.
void XTestKeyboardService::write_rows(Display* d, std::vector<std::uint8_t> codes, bool empty) {
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    std::vector<KeySym> rows;
    for (std::size_t i = 0; i < codes.size();) {
        std::size_t j = i;
        rows.clear();
        do {
            for (int col = 0; col < per_; ++col)
                rows.push_back(empty || !spare_ ? NoSymbol : spare_->row_entry(codes[j], col % spare_->levels()));
            ++j;
        } while (j < codes.size() && codes[j] == codes[j - 1] + 1);
        XChangeKeyboardMapping(d, codes[i], per_, rows.data(), static_cast<int>(j - i));
        i = j;
    }
}

void XTestKeyboardService::press(const Key& k) {
    if (k.shift) XTestFakeKeyEvent(d_, shift_, True, CurrentTime);
    XTestFakeKeyEvent(d_, k.code, True, CurrentTime);
    XTestFakeKeyEvent(d_, k.code, False, CurrentTime);
    if (k.shift) XTestFakeKeyEvent(d_, shift_, False, CurrentTime);
}

// Remembers the window that has the focus as one that gets our keys.
void XTestKeyboardService::note_focus() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    if (focus != focus_) {
        focus_ = focus;
        focus_target_ = target_of(focus);
    }
    const bool known = std::any_of(unread_.begin(), unread_.end(),
                                   [&](const Target& t) { return t.window == focus_target_.window; });
    if (!known) unread_.push_back(focus_target_);
}

// The client window that holds a focused window: the nearest ancestor with WM_PROTOCOLS.
Target XTestKeyboardService::target_of(Window w) {
    while (w != None && w != PointerRoot && w != root_) {
        Atom* protocols = nullptr;
        int n = 0;
        if (XGetWMProtocols(d_, w, &protocols, &n)) {
            const bool pings = std::find(protocols, protocols + n, ping_) != protocols + n;
            XFree(protocols);
            return {w, pings};
        }
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d_, w, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        w = parent;
    }
    return {};
}

// Waits until every window that got our keys has read them, and the mapping changes sent before
// now: the pong of a window that answers pings comes after it has handled every event sent
// before the ping; any other window is given kUnreadWait after `since`. False when the process
// is ending.
bool XTestKeyboardService::wait_until_read(Clock::time_point since) {
    std::vector<std::pair<Window, long>> waiting;
    const bool timed = unread_.empty() || std::any_of(unread_.begin(), unread_.end(), [](const Target& t) { return !t.pings; });
    for (const Target& t : unread_) {
        if (!t.pings) continue;
        if (waiting.empty()) XSelectInput(d_, root_, SubstructureNotifyMask);  // pongs go to the root
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = t.window;
        ev.xclient.message_type = wm_protocols_;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(ping_);
        ev.xclient.data.l[1] = ++ping_serial_;
        ev.xclient.data.l[2] = static_cast<long>(t.window);
        XSendEvent(d_, t.window, False, NoEventMask, &ev);
        waiting.emplace_back(t.window, ping_serial_);
    }
    XFlush(d_);
    const auto pong_end = Clock::now() + kPongLimit;
    const auto time_end = since + kUnreadWait;
    bool ok = true;
    while ((!waiting.empty() && Clock::now() < pong_end) || (timed && Clock::now() < time_end)) {
        if (stopping()) {
            ok = false;
            break;
        }
        while (XPending(d_)) {
            XEvent ev;
            XNextEvent(d_, &ev);
            if (ev.type != ClientMessage || ev.xclient.message_type != wm_protocols_ ||
                ev.xclient.data.l[0] != static_cast<long>(ping_))
                continue;
            std::erase_if(waiting, [&](const auto& w) { return w.second == ev.xclient.data.l[1]; });
        }
        if (waiting.empty() && !timed) break;
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        poll(&p, 1, static_cast<int>(kPoll.count()));
    }
    XSelectInput(d_, root_, NoEventMask);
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

// Empties the spare key codes; with `state_too`, also puts back the layout group and Caps Lock
// of an insertion that is still under way.
void XTestKeyboardService::put_back(Display* d, bool state_too) {
    if (pool_ready_) {
        if (d == d_ && spare_) {
            write_rows(d, spare_->codes(), true);
            spare_->clear();
        } else {
            write_rows(d, pool_, true);
        }
    }
    if (state_too) {
        XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(saved_group_.load()));
        if (saved_caps_) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
    }
    XSync(d, False);
}

// Empties the spare key codes once our keys have been idle for kIdleRestore and the windows
// have read them. Sleeps while nothing is bound.
void XTestKeyboardService::restore_when_idle() {
    std::unique_lock wake(wake_mu_);
    while (!stopping()) {
        if (typed_ == restored_) {
            wake_.wait(wake);
            continue;
        }
        const auto seen = typed_;
        wake_.wait_for(wake, kIdleRestore);
        wake.unlock();
        bool done = false;
        {
            std::unique_lock lock(mu_, std::defer_lock);
            if (!stopping() && lock.try_lock_for(kIdleRestore) && Clock::now() - last_key_ >= kIdleRestore) {
                if (spare_->any_pending() && !wait_until_read(last_key_)) return;
                put_back(d_, false);
                drain_events();
                done = true;
            }
        }
        wake.lock();
        if (done) restored_ = seen;
    }
}

}  // namespace

std::unique_ptr<KeyboardService> make_xtest_keyboard() {
    return std::make_unique<XTestKeyboardService>();
}

}  // namespace platform
