// The XTest keyboard types into a focused window of the test's own (tests/integration/
// typing_target.py) under the X server that headless.sh starts: every text of the table
// arrives exactly, the keyboard mapping is the same afterwards, and a modifier still held
// does not change what is typed.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/keyboard_xtest.h"
#include "support/test_app.h"
#include "support/typing_target.h"
#include "support/x_display_suite.h"
#include "typer.h"

namespace {

using namespace std::chrono_literals;
using testing_support::XDisplaySuite;

std::vector<KeySym> keyboard_mapping(Display* d) {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    std::vector<KeySym> out(map, map + static_cast<std::ptrdiff_t>(max - min + 1) * per);
    XFree(map);
    return out;
}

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

TEST_F(Typing, TextsArriveExactlyAndTheMappingIsRestored) {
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
        EXPECT_EQ(keyboard_mapping(display), before) << name;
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

TEST_F(Typing, HeldModifierDoesNotChangeTheText) {
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const std::string text = "abc Привет 1/2\n";
    ASSERT_TRUE(target->clear());
    XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(typer::insert_text(t.app(), text, 0));
    XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XSync(display, False);
    EXPECT_EQ(target->wait_text(text, 10s), text);
}

}  // namespace
