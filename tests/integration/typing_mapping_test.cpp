// The spare key codes are bound, and emptied, with one mapping request each time, and the
// keyboard's own keys go on typing exactly what they typed before, on the layouts of the table:
// their key types, groups, keysyms, actions and the rest as the server holds them, read by
// another client at every mapping change while texts with many characters the keyboard lacks
// are typed into a GTK and a Qt window.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/hotkey/x_input_devices.h"
#include "platform/linux/typer/keyboard_xtest.h"
#include "platform/linux/typer/mapping_write.h"
#include "support/keyboard_mapping.h"
#include "support/sample_texts.h"
#include "support/typing_target.h"
#include "support/x_display_suite.h"

namespace {

using namespace std::chrono_literals;
using testing_support::keyboard_mapping;
using testing_support::wait_mapping;
namespace mw = platform::xtest::mapping_write;

struct Layout {
    const char* name;
    const char* args;  // for setxkbmap
};

constexpr Layout kLayouts[] = {
    {"us", "-layout us"},
    {"de", "-layout de"},
    {"fr", "-layout fr"},
    {"us,ru", "-layout us,ru"},
    {"dvorak", "-layout us -variant dvorak"},
};

bool set_layout(Display* d, const Layout& layout, const std::string& device = "") {
    const std::string command = "setxkbmap " + device + layout.args;
    const bool ok = std::system(command.c_str()) == 0;
    XkbLockGroup(d, XkbUseCoreKbd, 0);
    XSync(d, False);
    return ok;
}

struct FreeDesc {
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};
using Desc = std::unique_ptr<XkbDescRec, FreeDesc>;

// Everything the server holds about each key code, as text to compare and to print; -1 holds
// the key types and virtual modifiers.
using Keys = std::map<int, std::string>;

Keys keys_of(Display* d, unsigned device = XkbUseCoreKbd) {
    Keys out;
    Desc xkb(XkbGetMap(d, XkbAllMapComponentsMask, device));
    if (!xkb || XkbGetControls(d, XkbPerKeyRepeatMask, xkb.get()) != Success) return out;
    XkbDescPtr k = xkb.get();
    std::ostringstream all;
    all << std::hex;
    for (int i = 0; i < XkbNumVirtualMods; ++i) all << int(k->server->vmods[i]) << ' ';
    for (int i = 0; i < k->map->num_types; ++i) {
        const XkbKeyTypeRec& t = k->map->types[i];
        all << "| type " << i << " levels " << int(t.num_levels) << " mods " << int(t.mods.mask) << ':';
        for (int e = 0; e < t.map_count; ++e)
            all << ' ' << int(t.map[e].active) << '/' << int(t.map[e].mods.mask) << '>' << int(t.map[e].level)
                << '/' << (t.preserve ? int(t.preserve[e].mask) : -1);
    }
    out[-1] = all.str();
    for (int kc = k->min_key_code; kc <= k->max_key_code; ++kc) {
        std::ostringstream o;
        o << std::hex << "groups " << int(XkbKeyNumGroups(k, kc)) << " info " << int(XkbKeyGroupInfo(k, kc));
        for (int g = 0; g < XkbKeyNumGroups(k, kc); ++g) {
            o << " | type " << int(XkbKeyKeyTypeIndex(k, kc, g)) << ':';
            for (int l = 0; l < XkbKeyGroupsWidth(k, kc); ++l) o << ' ' << XkbKeySymEntry(k, kc, l, g);
        }
        if (XkbKeyHasActions(k, kc)) {
            o << " | actions";
            for (int i = 0; i < XkbKeyNumActions(k, kc); ++i) {
                const auto* bytes = reinterpret_cast<const unsigned char*>(&XkbKeyActionsPtr(k, kc)[i]);
                o << ' ';
                for (std::size_t b = 0; b < sizeof(XkbAction); ++b) o << int(bytes[b]) << '.';
            }
        }
        o << " | behavior " << int(k->server->behaviors[kc].type) << '.' << int(k->server->behaviors[kc].data)
          << " explicit " << int(k->server->c_explicit[kc]) << " modmap " << int(k->map->modmap[kc]) << " vmodmap "
          << k->server->vmodmap[kc] << " repeat " << ((k->ctrls->per_key_repeat[kc / 8] >> (kc % 8)) & 1);
        out[kc] = o.str();
    }
    return out;
}

// The key codes without keysyms: the typer's spare ones.
std::set<int> spare_codes(Display* d) {
    std::set<int> out;
    Desc xkb(XkbGetMap(d, XkbKeySymsMask, XkbUseCoreKbd));
    if (!xkb) return out;
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc)
        if (XkbKeyNumSyms(xkb.get(), kc) == 0) out.insert(kc);
    return out;
}

// The keys other than the spare ones that differ, before and after; "" when none do.
std::string differences(const Keys& before, const Keys& after, const std::set<int>& spare) {
    if (after.empty()) return "the keyboard could not be read";
    std::string out;
    for (const auto& [kc, was] : before) {
        if (spare.contains(kc)) continue;
        const auto now = after.find(kc);
        const std::string is = now == after.end() ? "(none)" : now->second;
        if (is != was) out += "key " + std::to_string(kc) + ":\n  was " + was + "\n  now " + is + "\n";
    }
    return out;
}

// The spare codes that hold keysyms; "" when all are empty.
std::string bound(const Keys& keys, const std::set<int>& spare) {
    std::string out;
    for (int kc : spare)
        if (auto it = keys.find(kc); it == keys.end() || !it->second.starts_with("groups 0 "))
            out += "key " + std::to_string(kc) + " holds " + (it == keys.end() ? "?" : it->second) + "\n";
    return out;
}

// Another client's view of the core keyboard: the changes of its keysyms that it is told of,
// and the keys other than the spare ones as the server holds them at each change.
class MappingWatch {
public:
    MappingWatch(Keys before, std::set<int> spare)
        : before_(std::move(before)), spare_(std::move(spare)), d_(XOpenDisplay(nullptr)) {
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!d_ || !XkbQueryExtension(d_, &opcode, &event_, &error, &major, &minor)) return;
        if (Desc xkb{XkbGetMap(d_, XkbKeySymsMask, XkbUseCoreKbd)}) core_ = xkb->device_spec;
        XkbSelectEvents(d_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
        XSync(d_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~MappingWatch() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (d_) XCloseDisplay(d_);
    }
    MappingWatch(const MappingWatch&) = delete;
    MappingWatch& operator=(const MappingWatch&) = delete;

    explicit operator bool() const { return thread_.joinable(); }

    // The changes so far, counting all that the server made before this call.
    int changes() {
        std::lock_guard lock(mu_);
        XSync(d_, False);
        take();
        return changes_;
    }
    // The first change that altered a key other than the spare ones; "" while none did.
    std::string altered() {
        std::lock_guard lock(mu_);
        return altered_;
    }

private:
    void take() {
        while (XPending(d_)) {
            XEvent ev;
            XNextEvent(d_, &ev);
            const auto& xkb = reinterpret_cast<const XkbEvent&>(ev);
            if (ev.type != event_ || xkb.any.xkb_type != XkbMapNotify) continue;
            if (static_cast<int>(xkb.map.device) != core_ || !(xkb.map.changed & XkbKeySymsMask)) continue;
            ++changes_;
            if (altered_.empty()) altered_ = differences(before_, keys_of(d_), spare_);
        }
    }
    void run() {
        while (!stop_) {
            {
                std::lock_guard lock(mu_);
                take();
            }
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            poll(&p, 1, 5);
        }
    }

    const Keys before_;
    const std::set<int> spare_;
    Display* d_;
    int event_ = -1, core_ = -1;
    std::mutex mu_;  // the connection and what it found
    int changes_ = 0;
    std::string altered_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class SpareRows : public testing_support::XDisplaySuite {
protected:
    void SetUp() override {
        ASSERT_NE(display, nullptr);
        const char* script = std::getenv("WENDRIX_TYPING_TARGET");
        ASSERT_NE(script, nullptr);
        dir = std::filesystem::path(script).parent_path();
    }
    void TearDown() override { set_layout(display, kLayouts[0]); }

    std::expected<void, platform::TypeError> type(const std::string& text) {
        auto typer = keyboard->create();
        if (!typer) return std::unexpected(platform::TypeError{typer.error()});
        return (*typer)->type(text);
    }

    // One layout's run into `window`: the layout set, the window cleared, the text (made for
    // the layout's spare codes) typed and waited for, the spare codes waited to be emptied, and
    // what the keymap went through meanwhile. `ready` is false when a step before the typing
    // failed; `failed` names it.
    struct LayoutRun {
        bool ready = false;
        std::string failed;
        std::set<int> spare;
        Keys before;
        std::vector<KeySym> core, mapping_after;
        std::string text, got;
        std::expected<void, platform::TypeError> typed;
        int changes = 0;
        std::string altered;
    };
    LayoutRun run_on(testing_support::TypingTarget& window, const Layout& layout,
                     const std::function<std::string(const std::set<int>&)>& make_text,
                     std::chrono::milliseconds wait) {
        LayoutRun r;
        if (!set_layout(display, layout)) {
            r.failed = "setxkbmap";
            return r;
        }
        r.core = keyboard_mapping(display);
        r.spare = spare_codes(display);
        r.before = keys_of(display);
        r.text = make_text(r.spare);
        MappingWatch watch(r.before, r.spare);
        if (!watch || !window.clear()) {
            r.failed = watch ? "clearing the window" : "watching the keymap";
            return r;
        }
        r.ready = true;
        r.typed = type(r.text);
        r.got = window.wait_text(r.text, wait);
        // Emptied once the keys are idle and read.
        r.mapping_after = wait_mapping(display, r.core, 20s);
        r.changes = watch.changes();
        r.altered = watch.altered();
        return r;
    }

    static std::string message(const std::expected<void, platform::TypeError>& r) { return r ? "" : r.error().message; }

    std::string dir;
    std::unique_ptr<platform::KeyboardService> keyboard = platform::make_xtest_keyboard();
};

// Characters no layout of the table has without AltGr: fewer than the spare codes hold, so the
// text needs one binding.
TEST_F(SpareRows, OneRequestBindsTheSpareCodesAndOneEmptiesThem) {
    const std::string text = "ok ✓ ∞ ≈ → ← ★ ♥ ☺ ½ — … 🎉 done";
    testing_support::TypingTarget window(dir + "/typing_target_qt.py");
    ASSERT_TRUE(window.focus(display));
    for (const Layout& layout : kLayouts) {
        const auto r = run_on(window, layout, [&](const std::set<int>&) { return text; }, 20s);
        ASSERT_TRUE(r.ready) << layout.name << ": " << r.failed;
        EXPECT_TRUE(r.typed) << layout.name << ": " << message(r.typed);
        EXPECT_EQ(r.got, text) << layout.name;
        EXPECT_EQ(r.mapping_after, r.core) << layout.name;
        EXPECT_EQ(r.changes, 2) << layout.name << ": one request binds the spare codes, one empties them";
        EXPECT_EQ(r.altered, "") << layout.name;
        const Keys after = keys_of(display);
        EXPECT_EQ(differences(r.before, after, r.spare), "") << layout.name;
        EXPECT_EQ(bound(after, r.spare), "") << layout.name;
    }
}

// Three characters per spare code, none of them on any layout of the table: a spare code holds
// four (plain, Shift, AltGr, Shift+AltGr), so the whole text needs one binding, and each
// window reads every level as typed.
TEST_F(SpareRows, ThreeCharactersPerSpareCodeNeedOneBinding) {
    // Mathematical operators, ∀ onwards, one word apart.
    const auto operators = [](const std::set<int>& spare) {
        std::string text = "x";
        for (std::size_t i = 0; i < 3 * spare.size(); ++i) {
            text += ' ';
            testing_support::append_utf8(text, 0x2200 + i);
        }
        return text;
    };
    for (const char* script : {"typing_target.py", "typing_target_qt.py", "typing_target.tcl"}) {
        testing_support::TypingTarget window(dir + "/" + script);
        ASSERT_TRUE(window.focus(display)) << script;
        for (const Layout& layout : kLayouts) {
            const auto r = run_on(window, layout, operators, 30s);
            ASSERT_TRUE(r.ready) << layout.name << ": " << r.failed;
            ASSERT_GE(r.spare.size(), 4u) << layout.name;
            EXPECT_TRUE(r.typed) << script << ", " << layout.name << ": " << message(r.typed);
            EXPECT_EQ(r.got, r.text) << script << ", " << layout.name;
            EXPECT_EQ(r.mapping_after, r.core) << script << ", " << layout.name;
            EXPECT_EQ(r.changes, 2) << script << ", " << layout.name << ": one binding for the text, one emptying";
        }
    }
}

// More characters the keyboard lacks than the spare codes hold at once: bound anew several
// times within the text, into the GTK and the Qt window.
TEST_F(SpareRows, ManyMissingCharactersArriveExactlyAndTheKeyboardsOwnKeysStay) {
    const std::string text = testing_support::prose_with_symbols(400);
    for (const char* script : {"typing_target.py", "typing_target_qt.py"}) {
        testing_support::TypingTarget window(dir + "/" + script);
        ASSERT_TRUE(window.focus(display)) << script;
        for (const Layout& layout : kLayouts) {
            const auto r = run_on(window, layout, [&](const std::set<int>&) { return text; }, 60s);
            ASSERT_TRUE(r.ready) << layout.name << ": " << r.failed;
            EXPECT_TRUE(r.typed) << script << ", " << layout.name << ": " << message(r.typed);
            EXPECT_EQ(r.got, text) << script << ", " << layout.name;
            EXPECT_EQ(r.mapping_after, r.core) << script << ", " << layout.name;
            // Bound more than once, and emptied: the keys were read at each of those changes.
            EXPECT_GE(r.changes, 3) << script << ", " << layout.name;
            EXPECT_EQ(r.altered, "") << script << ", " << layout.name;
            EXPECT_EQ(differences(r.before, keys_of(display), r.spare), "") << script << ", " << layout.name;
        }
    }
}

// What a key code types in a group with these modifiers, read from the server now.
KeySym typed(Display* d, int kc, int group, unsigned mods) {
    Desc xkb(XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    unsigned consumed = 0;
    KeySym sym = NoSymbol;
    if (xkb) XkbTranslateKeyCode(xkb.get(), static_cast<KeyCode>(kc), XkbBuildCoreState(mods, group), &consumed, &sym);
    return sym;
}

// What a key code types in each group with each of these modifiers (Caps Lock aside: it is
// off while we type), and its core row.
std::string typed_by(Display* d, int kc) {
    std::ostringstream o;
    o << std::hex;
    for (int group = 0; group < XkbNumKbdGroups; ++group)
        for (unsigned mods : {0u, unsigned{ShiftMask}, unsigned{Mod5Mask}, unsigned{ShiftMask | Mod5Mask},
                              unsigned{Mod2Mask}, unsigned{ShiftMask | Mod2Mask}})
            o << typed(d, kc, group, mods) << ' ';
    int per = 0;
    KeySym* row = XGetKeyboardMapping(d, static_cast<KeyCode>(kc), 1, &per);
    o << "| core";
    for (int i = 0; i < per; ++i) o << ' ' << row[i];
    XFree(row);
    return o.str();
}

// The rows as the typer wrote them before, one core request per run of neighbouring codes
// (plain, Shift, plain, Shift … over the whole row), and what the server made of them.
void write_core(Display* d, const std::vector<mw::Row>& rows) {
    int per = 0;
    XFree(XGetKeyboardMapping(d, rows.front().code, 1, &per));
    for (const mw::Row& r : rows) {
        std::vector<KeySym> row;
        for (int col = 0; col < per; ++col) row.push_back(col % 2 ? r.shifted : r.plain);
        XChangeKeyboardMapping(d, r.code, per, row.data(), 1);
    }
    XSync(d, False);
}

int keysyms_per_code(Display* d) {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    XFree(XGetKeyboardMapping(d, static_cast<KeyCode>(min), 1, &per));
    return per;
}

// Rows of the spare codes lowest, highest and in between: characters without case, a Latin-1
// pair and a Cyrillic one that have it, the same character on both levels, and empty.
std::vector<mw::Row> sample_rows(const std::set<int>& spare, bool empty) {
    const std::vector<std::pair<KeySym, KeySym>> syms = {
        {0x1002713, 0x100221e}, {0xe9, 0xc9}, {0x1000451, 0x1000401}, {0x1002605, 0x1002605}};
    std::vector<int> codes(spare.begin(), spare.end());
    std::vector<mw::Row> rows;
    for (std::size_t i = 0; i < syms.size() && !codes.empty(); ++i) {
        const int kc = codes[i * (codes.size() - 1) / (syms.size() - 1)];
        rows.push_back({static_cast<std::uint8_t>(kc), empty ? NoSymbol : syms[i].first,
                        empty ? NoSymbol : syms[i].second});
    }
    return rows;
}

// The spare codes written in one request type what the core requests of before made them
// type, and the keys in between stay as they were, actions and all; emptied likewise.
TEST_F(SpareRows, ARangeWriteTypesAsCoreRowsDidAndKeepsTheKeysInBetween) {
    for (const Layout& layout : kLayouts) {
        ASSERT_TRUE(set_layout(display, layout)) << layout.name;
        const auto spare = spare_codes(display);
        ASSERT_GE(spare.size(), 4u) << layout.name;
        const Keys before = keys_of(display);
        const auto rows = sample_rows(spare, false), none = sample_rows(spare, true);

        write_core(display, rows);
        std::vector<std::string> want;
        for (const mw::Row& r : rows) want.push_back(typed_by(display, r.code));
        write_core(display, none);
        ASSERT_EQ(bound(keys_of(display), spare), "") << layout.name;

        MappingWatch watch(before, spare);
        ASSERT_TRUE(watch) << layout.name;
        mw::write(display, rows, keysyms_per_code(display));
        XSync(display, False);
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(typed_by(display, rows[i].code), want[i]) << layout.name << ", key " << int(rows[i].code);
        EXPECT_EQ(differences(before, keys_of(display), spare), "") << layout.name;

        mw::write(display, none, keysyms_per_code(display));
        XSync(display, False);
        const Keys after = keys_of(display);
        EXPECT_EQ(differences(before, after, spare), "") << layout.name;
        EXPECT_EQ(bound(after, spare), "") << layout.name;
        EXPECT_EQ(watch.changes(), 2) << layout.name;
    }
}

// A keyboard given a keymap of its own keeps it: the codes then go out one run at a time, as
// a core request, which touches no other key.
TEST_F(SpareRows, AKeyboardWithAKeymapOfItsOwnKeepsIt) {
    ASSERT_NE(platform::use_xinput2(display), 0);
    const auto keyboards = platform::physical_keyboards(display, platform::core_keyboard(display));
    ASSERT_FALSE(keyboards.empty()) << "no keyboard besides the XTest ones";
    const unsigned own = static_cast<unsigned>(keyboards.front());
    ASSERT_TRUE(set_layout(display, kLayouts[0]));
    // The core keyboard follows the keyboard last used: our XTest one.
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(set_layout(display, kLayouts[1], "-device " + std::to_string(own) + " "));
    const auto spare = spare_codes(display);
    const Keys core_before = keys_of(display), own_before = keys_of(display, own);
    ASSERT_NE(differences(core_before, own_before, spare), "") << "the keyboard's keymap is the core one";

    MappingWatch watch(core_before, spare);
    const auto rows = sample_rows(spare, false);
    mw::write(display, rows, keysyms_per_code(display));
    XSync(display, False);
    EXPECT_EQ(differences(own_before, keys_of(display, own), spare), "");
    EXPECT_EQ(differences(core_before, keys_of(display), spare), "");
    for (const mw::Row& r : rows) {
        EXPECT_EQ(typed(display, r.code, 0, 0), r.plain) << int(r.code);
        EXPECT_EQ(typed(display, r.code, 0, ShiftMask), r.shifted) << int(r.code);
    }
    mw::write(display, sample_rows(spare, true), keysyms_per_code(display));
    XSync(display, False);
    EXPECT_EQ(bound(keys_of(display), spare), "");
    EXPECT_EQ(bound(keys_of(display, own), spare), "");
    EXPECT_EQ(watch.altered(), "");
}

}  // namespace
