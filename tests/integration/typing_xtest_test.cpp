// The XTest keyboard types into a focused window of the test's own (tests/integration/
// typing_target.py, or its Tk twin) under the X server that headless.sh starts: every text of
// the table arrives exactly, also in windows that stop reading their events now and then; the
// keyboard mapping is put back once the keys are idle; keys the user holds hold the typing back.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/hotkey/x_input_devices.h"
#include "platform/linux/typer/keyboard_xtest.h"
#include "support/keyboard_mapping.h"
#include "support/sample_texts.h"
#include "support/test_app.h"
#include "support/typing_target.h"
#include "support/user_keyboard.h"
#include "support/x_display_suite.h"
#include "typer.h"

namespace {

using namespace std::chrono_literals;
using testing_support::keyboard_mapping;
using testing_support::wait_mapping;
using testing_support::XDisplaySuite;

std::string long_text() {
    const std::string piece = "Привет, world — «ёлка» ✓ 42; ";
    std::string out;
    while (out.size() < 900) out += piece;  // about 500 characters, mixed scripts
    return out;
}

class Typing : public XDisplaySuite {
protected:
    void SetUp() override {
        const char* script = std::getenv("WENDRIX_TYPING_TARGET");
        ASSERT_NE(script, nullptr);
        ASSERT_NE(display, nullptr);
        target = std::make_unique<testing_support::TypingTarget>(script);
        ASSERT_TRUE(target->focus(display));
        t.extra.keyboard = keyboard.get();
    }
    void TearDown() override { target.reset(); }

    std::unique_ptr<testing_support::TypingTarget> target;
    std::unique_ptr<platform::KeyboardService> keyboard = platform::make_xtest_keyboard();
    testing_support::TestApp t;
};

TEST_F(Typing, TextsArriveExactlyAndTheMappingIsPutBackOnceIdle) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"ascii", "Hello, World! 123 ~`@#$%^&*()_+-=[]{}|;':\",./<>?"},
        {"cyrillic", "Съешь же ещё этих мягких французских булок, да выпей чаю. ЁЖ"},
        {"symbols", "ok ✓ «quoted» — dash … €5 ½"},
        {"emoji", "done 🎉 🙂"},
        {"line feed and tab", "one\ntwo\tthree\n"},
        {"outer spaces", "  padded  "},
        {"long mixed", long_text()},
    };
    const auto before = keyboard_mapping(display);
    for (const auto& [name, text] : cases) {
        ASSERT_TRUE(target->clear()) << name;
        ASSERT_TRUE(typer::insert_text(t.app(), text, 0)) << name;
        EXPECT_EQ(target->wait_text(text, 10s), text) << name;
        EXPECT_EQ(wait_mapping(display, before, 5s), before) << name;
    }
}

TEST_F(Typing, CapsLockDoesNotChangeTheText) {
    const KeyCode caps = XKeysymToKeycode(display, XK_Caps_Lock);
    auto toggle = [&] {
        XTestFakeKeyEvent(display, caps, True, CurrentTime);
        XTestFakeKeyEvent(display, caps, False, CurrentTime);
        XSync(display, False);
    };
    const std::string text = "Hello World, Привет Мир\n";
    ASSERT_TRUE(target->clear());
    toggle();
    ASSERT_TRUE(typer::insert_text(t.app(), text, 0));
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    EXPECT_TRUE(state.locked_mods & LockMask) << "Caps Lock is on again afterwards";
    toggle();
    EXPECT_EQ(target->wait_text(text, 10s), text);
}

// With a second layout active, the keys already on the keyboard type in that layout: the text
// must come out the same as in the first.
TEST_F(Typing, ASecondLayoutGroupDoesNotChangeTheText) {
    ASSERT_EQ(std::system("setxkbmap -layout us,ru"), 0);
    XkbLockGroup(display, XkbUseCoreKbd, 1);
    XSync(display, False);
    const std::string text = "hello, world. Привет, мир! [x] 1/2\n";
    ASSERT_TRUE(target->clear());
    const bool typed = typer::insert_text(t.app(), text, 0).has_value();
    const std::string got = target->wait_text(text, 10s);
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    XkbLockGroup(display, XkbUseCoreKbd, 0);
    XSync(display, False);
    // Back to the server's own single layout for the cases that follow.
    ASSERT_EQ(std::system("setxkbmap -layout us"), 0);
    EXPECT_TRUE(typed);
    EXPECT_EQ(got, text);
    EXPECT_EQ(state.group, 1) << "typing leaves the active group as it was";
}

// The user holds the modifiers of the next dictation's hotkey while a long text is typed:
// nothing is typed (and nothing released) while they are down, then the text arrives whole.
// Held on a keyboard of the user's and, as tools such as xdotool hold them, through XTest.
TEST_F(Typing, HeldKeysHoldTheTypingBackUntilTheyAreUp) {
    const std::vector<KeyCode> held = {XKeysymToKeycode(display, XK_Super_L), XKeysymToKeycode(display, XK_Shift_L)};
    const std::string text = testing_support::repeat_to(testing_support::kRussianProse, 1500);
    testing_support::UserKeyboard person;
    ASSERT_TRUE(person) << "no keyboard besides the XTest ones";
    for (const bool by_person : {true, false}) {
        auto hold = [&](KeyCode kc, bool down) {
            if (by_person) return person.code(kc, down);
            XTestFakeKeyEvent(display, kc, down ? True : False, CurrentTime);
            XSync(display, False);
        };
        const char* holder = by_person ? "a person's keyboard" : "XTest";
        ASSERT_TRUE(target->clear());
        for (KeyCode kc : held) hold(kc, true);
        auto typed = std::async(std::launch::async, [&] {
            auto r = typer::insert_text(t.app(), text, 0);
            return r ? std::string() : r.error().message;
        });
        const std::string during = target->settle(1500ms);
        char keys[32];
        XQueryKeymap(display, keys);
        for (KeyCode kc : held) {
            EXPECT_TRUE(keys[kc / 8] & (1 << (kc % 8))) << holder << ": key " << int(kc) << " was released by the typing";
            hold(kc, false);
        }
        EXPECT_EQ(during, "") << holder << ": typed while keys were held";
        // The window's reports are read while it is typed into: a full pipe would stall it, and
        // a window that reads nothing is hung.
        EXPECT_EQ(target->wait_text(text, 60s), text) << holder;
        EXPECT_EQ(typed.get(), "") << holder;
    }
}

// The person toggles Caps Lock or switches the layout (Alt+Shift on us,ru) while a long text is
// typed: the rest of the text is exact, and afterwards the lock and the layout group are as the
// person left them, not as they were before the text.
TEST_F(Typing, ThePersonsLocksAndLayoutAreFollowedMidText) {
    struct Case {
        const char* name;
        const char* layout;  // setxkbmap's arguments
        bool caps_before;
        std::vector<KeySym> keys;  // pressed in order, let go in reverse
        bool caps_after;
        int group_after;
    };
    const Case cases[] = {
        {"Caps Lock off, then on", "-layout us", false, {XK_Caps_Lock}, true, 0},
        {"Caps Lock on, then off", "-layout us", true, {XK_Caps_Lock}, false, 0},
        {"Alt+Shift on us,ru", "-layout us,ru -option grp:alt_shift_toggle", false, {XK_Alt_L, XK_Shift_L}, false, 1},
    };
    testing_support::UserKeyboard person;
    ASSERT_TRUE(person);
    const std::string text = testing_support::repeat_to("Hello, World! Привет, мир. [x] 1/2; ", 1500);
    auto state = [&] {
        XkbStateRec st{};
        XkbGetState(display, XkbUseCoreKbd, &st);
        return st;
    };
    for (const auto& c : cases) {
        ASSERT_EQ(std::system((std::string("setxkbmap -option '' ") + c.layout).c_str()), 0) << c.name;
        XkbLockGroup(display, XkbUseCoreKbd, 0);
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, c.caps_before ? LockMask : 0);
        XSync(display, False);
        ASSERT_TRUE(target->clear()) << c.name;
        auto typed = std::async(std::launch::async, [&] { return typer::insert_text(t.app(), text, 0).has_value(); });
        ASSERT_FALSE(target->wait_some(10s).empty()) << c.name;
        for (KeySym k : c.keys) {
            person.key(k, true);
            std::this_thread::sleep_for(20ms);
        }
        for (auto k = c.keys.rbegin(); k != c.keys.rend(); ++k) {
            person.key(*k, false);
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(target->wait_text(text, 60s), text) << c.name;
        EXPECT_TRUE(typed.get()) << c.name;
        const XkbStateRec after = state();
        EXPECT_EQ((after.locked_mods & LockMask) != 0, c.caps_after) << c.name << ": Caps Lock afterwards";
        EXPECT_EQ(after.locked_group, c.group_after) << c.name << ": layout group afterwards";
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
        XkbLockGroup(display, XkbUseCoreKbd, 0);
        XSync(display, False);
    }
    ASSERT_EQ(std::system("setxkbmap -option '' -layout us"), 0);
}

// While the typer holds the person's keyboard apart (it floats for as long as a text goes out),
// the tests' person still finds it, and their keys come to whoever holds it.
TEST_F(Typing, ThePersonsKeyboardIsFoundWhileHeldApart) {
    const int opcode = platform::use_xinput2(display);
    ASSERT_NE(opcode, 0);
    const auto keyboards = platform::physical_keyboards(display, platform::core_keyboard(display));
    ASSERT_FALSE(keyboards.empty());
    const int id = keyboards.front();
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XIEventMask mask{id, sizeof bits, bits};
    ASSERT_EQ(XIGrabDevice(display, id, DefaultRootWindow(display), CurrentTime, None, XIGrabModeAsync,
                           XIGrabModeAsync, False, &mask),
              GrabSuccess);
    XSync(display, False);
    {
        testing_support::UserKeyboard person;
        EXPECT_TRUE(person) << "the keyboard held apart is not found";
        person.key(XK_a, true);
        person.key(XK_a, false);
    }
    bool came = false;
    for (const auto end = std::chrono::steady_clock::now() + 30s; !came && std::chrono::steady_clock::now() < end;) {
        while (!came && XPending(display)) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type != GenericEvent || ev.xcookie.extension != opcode || !XGetEventData(display, &ev.xcookie)) continue;
            came = ev.xcookie.evtype == XI_KeyPress && static_cast<XIDeviceEvent*>(ev.xcookie.data)->deviceid == id;
            XFreeEventData(display, &ev.xcookie);
        }
        std::this_thread::sleep_for(10ms);
    }
    XIUngrabDevice(display, id, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(came) << "the person's key did not come to the keyboard's holder";
}

// Many characters that the keyboard lacks (more than the spare key codes hold at once) into a
// GTK and a Tk window that stop reading their events for 350 ms every 700 ms: a key code is
// bound anew only after the window has read the keys typed with it.
TEST_F(Typing, ManyMissingCharactersArriveExactlyInBusyWindows) {
    const std::string text = testing_support::prose_with_symbols(3000);
    std::set<std::string> missing;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        if (n > 1) missing.insert(text.substr(i, n));
        i += n;
    }
    ASSERT_GE(missing.size(), 100u) << "the text must need more bindings than there are spare key codes";

    const std::string dir = std::filesystem::path(std::getenv("WENDRIX_TYPING_TARGET")).parent_path();
    for (const char* script : {"typing_target.py", "typing_target.tcl"}) {
        testing_support::TypingTarget busy(dir + "/" + script, {"--stall"});
        ASSERT_TRUE(busy.focus(display)) << script;
        auto typed = std::async(std::launch::async, [&] { return typer::insert_text(t.app(), text, 0); });
        // The typer takes what a busy machine makes it take; the window's reports are read
        // meanwhile (a full pipe would stall it).
        while (typed.wait_for(0s) != std::future_status::ready) (void)busy.wait_text(text, 100ms);
        const auto result = typed.get();
        EXPECT_TRUE(result) << script << ": " << (result ? "" : result.error().message);
        // Then the window, however far behind: what it has once it has read all is what arrived.
        const auto settled = busy.settled_text(300s);
        ASSERT_TRUE(settled) << script << ": the window did not answer";
        EXPECT_EQ(*settled, text) << script;
    }
}

}  // namespace
