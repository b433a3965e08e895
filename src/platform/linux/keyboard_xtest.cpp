// Typing on XTEST. Keysyms already on the keyboard are typed with their own keys (Shift added
// for the second level). Every other character is bound to a spare keycode: all of them at
// once, one mapping change, a pause so that clients see it before the keys, then the keys,
// another pause, and the spare keycodes are emptied again. Rebinding one keycode per character
// loses characters: a client reads the mapping when it handles a key, which may be after the
// next change.
#include "platform/linux/keyboard_xtest.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Time for clients to take in a mapping change before the keys that need it, and to read the
// mapping for those keys before it changes back.
constexpr auto kSettleBefore = 30ms;
constexpr auto kSettleAfter = 200ms;
// How long typing waits for the user to let go of modifiers (the hotkey's) before it lifts them.
constexpr auto kModifierWait = 1000ms;
// Key events sent between flushes, so the server's queue never grows without bound.
constexpr int kFlushEvery = 64;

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

struct Key {
    KeyCode code;
    bool shift;
};

class XTestKeyboard final : public Keyboard {
public:
    explicit XTestKeyboard(Display* d) : d_(d) {}
    ~XTestKeyboard() override { XCloseDisplay(d_); }

    std::expected<void, std::string> type(std::string_view utf8) override {
        auto points = decode_utf8(utf8);
        if (!points) return std::unexpected("the text is not valid UTF-8");
        std::vector<KeySym> syms;
        syms.reserve(points->size());
        for (char32_t cp : *points)
            if (auto sym = keysym_for(cp)) syms.push_back(*sym);
        if (syms.empty()) return {};

        read_mapping();
        let_go_of_modifiers();
        // Caps Lock would turn every letter, bound ones too, into its capital: off while typing.
        XkbStateRec state{};
        const bool caps_locked =
            XkbGetState(d_, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask) != 0;
        if (caps_locked) XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, 0);
        auto typed = type_segments(syms);
        if (caps_locked) {
            XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, LockMask);
            XSync(d_, False);
        }
        return typed;
    }

private:
    std::expected<void, std::string> type_segments(const std::vector<KeySym>& syms) {
        // Segments: as many characters as the spare keycodes can bind at once.
        std::size_t at = 0;
        while (at < syms.size()) {
            std::unordered_map<KeySym, KeyCode> bound;
            std::vector<Key> keys;
            std::size_t end = at;
            for (; end < syms.size(); ++end) {
                if (auto it = direct_.find(syms[end]); it != direct_.end()) {
                    keys.push_back(it->second);
                    continue;
                }
                auto it = bound.find(syms[end]);
                if (it == bound.end()) {
                    if (bound.size() == spare_.size()) break;
                    it = bound.emplace(syms[end], spare_[bound.size()]).first;
                }
                keys.push_back({it->second, false});
            }
            if (end == at) return std::unexpected("the keyboard has no free key code to type with");
            if (!bound.empty()) {
                bind(bound);
                XSync(d_, False);
                std::this_thread::sleep_for(kSettleBefore);
            }
            press(keys);
            XSync(d_, False);
            if (!bound.empty()) {
                std::this_thread::sleep_for(kSettleAfter);
                unbind(bound);
                XSync(d_, False);
            }
            at = end;
        }
        return {};
    }

    void read_mapping() {
        XDisplayKeycodes(d_, &min_, &max_);
        int per = 0;
        KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(min_), max_ - min_ + 1, &per);
        per_ = per;
        direct_.clear();
        spare_.clear();
        if (!map) return;
        for (int kc = min_; kc <= max_; ++kc) {
            const KeySym* row = map + static_cast<std::ptrdiff_t>(kc - min_) * per;
            bool empty = true;
            for (int i = 0; i < per; ++i) empty = empty && row[i] == NoSymbol;
            if (empty) spare_.push_back(static_cast<KeyCode>(kc));
        }
        XFree(map);
        read_active_group();
        shift_ = XKeysymToKeycode(d_, XK_Shift_L);
        if (shift_ == 0) {
            // Without a Shift key, second-level keysyms are bound like missing ones.
            std::erase_if(direct_, [](const auto& e) { return e.second.shift; });
        }
    }

    // The keys type in the layout group that is active now (a second layout, say): their first
    // two levels there, the second with Shift. Typing never switches the group.
    void read_active_group() {
        XkbStateRec state{};
        if (XkbGetState(d_, XkbUseCoreKbd, &state) != Success) return;
        XkbDescPtr xkb = XkbGetMap(d_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        if (!xkb) return;
        for (int kc = min_; kc <= max_; ++kc) {
            const int groups = XkbKeyNumGroups(xkb, kc);
            if (groups == 0) continue;
            const int group = effective_group(XkbKeyGroupInfo(xkb, kc), groups, state.group);
            const int width = XkbKeyGroupWidth(xkb, kc, group);
            for (int level = 0; level < 2 && level < width; ++level) {
                const KeySym sym = XkbKeySymEntry(xkb, kc, level, group);
                if (sym != NoSymbol) direct_.try_emplace(sym, Key{static_cast<KeyCode>(kc), level == 1});
            }
        }
        XkbFreeKeyboard(xkb, 0, True);
    }

    // The group a key reads for the keyboard's group, by the key's rule for groups it lacks.
    static int effective_group(unsigned char info, int groups, int active) {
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

    // Every level of a spare keycode holds its keysym, so no modifier changes what it types.
    // One request per run of neighbouring keycodes: fewer mapping changes for clients to read.
    void bind(const std::unordered_map<KeySym, KeyCode>& bound) { change(bound, false); }
    void unbind(const std::unordered_map<KeySym, KeyCode>& bound) { change(bound, true); }

    void change(const std::unordered_map<KeySym, KeyCode>& bound, bool empty) {
        std::vector<std::pair<KeyCode, KeySym>> codes;
        for (const auto& [sym, code] : bound) codes.emplace_back(code, empty ? NoSymbol : sym);
        std::sort(codes.begin(), codes.end());
        std::vector<KeySym> rows;
        for (std::size_t i = 0; i < codes.size();) {
            std::size_t j = i;
            rows.clear();
            do {
                rows.insert(rows.end(), static_cast<std::size_t>(per_), codes[j].second);
                ++j;
            } while (j < codes.size() && codes[j].first == codes[j - 1].first + 1);
            XChangeKeyboardMapping(d_, codes[i].first, per_, rows.data(), static_cast<int>(j - i));
            i = j;
        }
    }

    void press(const std::vector<Key>& keys) {
        int sent = 0;
        for (const Key& k : keys) {
            if (k.shift) XTestFakeKeyEvent(d_, shift_, True, CurrentTime);
            XTestFakeKeyEvent(d_, k.code, True, CurrentTime);
            XTestFakeKeyEvent(d_, k.code, False, CurrentTime);
            if (k.shift) XTestFakeKeyEvent(d_, shift_, False, CurrentTime);
            if (++sent % kFlushEvery == 0) XSync(d_, False);
        }
    }

    // Modifier keys that are down now.
    std::vector<KeyCode> held_modifiers() {
        std::vector<KeyCode> held;
        char keys[32];
        XQueryKeymap(d_, keys);
        XModifierKeymap* mods = XGetModifierMapping(d_);
        if (!mods) return held;
        for (int i = 0; i < 8 * mods->max_keypermod; ++i) {
            const KeyCode kc = mods->modifiermap[i];
            if (kc != 0 && (keys[kc / 8] & (1 << (kc % 8)))) held.push_back(kc);
        }
        XFreeModifiermap(mods);
        return held;
    }

    // Typed keys must not combine with the hotkey's Shift or Super: wait a little for the user
    // to let go, then lift what is still down.
    void let_go_of_modifiers() {
        const auto end = std::chrono::steady_clock::now() + kModifierWait;
        auto held = held_modifiers();
        while (!held.empty() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
            held = held_modifiers();
        }
        for (KeyCode kc : held) XTestFakeKeyEvent(d_, kc, False, CurrentTime);
        if (!held.empty()) XSync(d_, False);
    }

    Display* d_;
    int min_ = 0, max_ = 0, per_ = 1;
    KeyCode shift_ = 0;
    std::unordered_map<KeySym, Key> direct_;
    std::vector<KeyCode> spare_;
};

class XTestKeyboardService final : public KeyboardService {
public:
    std::expected<std::unique_ptr<Keyboard>, std::string> create() override {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return std::unexpected("cannot open the X display");
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
            XCloseDisplay(d);
            return std::unexpected("the X server has no XTEST extension");
        }
        return std::make_unique<XTestKeyboard>(d);
    }
};

}  // namespace

std::unique_ptr<KeyboardService> make_xtest_keyboard() {
    return std::make_unique<XTestKeyboardService>();
}

}  // namespace platform
