// The window manager's own keys mid-text, with openbox managing the windows: its switcher
// (Alt+Tab) and its desktop switch (Ctrl+Alt+Right) take hold of the keyboard while the person
// holds them. They do what they do, the text stops where the focus leaves its window, and no
// key or modifier is left counted as held: the next hotkey hold is heard.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/typer/keyboard_xtest.h"
#include "platform/linux/typer/window_manager.h"
#include "support/hotkey_taps.h"
#include "support/sample_texts.h"
#include "support/typing_checks.h"
#include "support/user_keyboard.h"
#include "support/x_display_suite.h"
#include "support/x_target_window.h"

namespace {

using testing_support::nothing_held;
using testing_support::same;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::XTargetWindow;

long root_number(Display* d, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, 1, False, AnyPropertyType, &type,
                           &format, &n, &left, &data) == Success &&
        data && n == 1 && format == 32)
        value = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return value;
}
Window active_window(Display* d) { return static_cast<Window>(root_number(d, "_NET_ACTIVE_WINDOW")); }
long current_desktop(Display* d) { return root_number(d, "_NET_CURRENT_DESKTOP"); }

// Asks the window manager, as a pager does.
void ask_wm(Display* d, Window w, const char* message, long first, long second = 0) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, message, False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = first;
    ev.xclient.data.l[1] = second;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d);
}

bool until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool focused(Display* d, Window w) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return focus == w && active_window(d) == w;
}

// The window manager activates `w` (the pager's source, so that it obeys) and gives it the focus.
bool activate(Display* d, Window w) {
    return until(
        [&] {
            if (focused(d, w)) return true;
            ask_wm(d, w, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
            std::this_thread::sleep_for(50ms);
            return focused(d, w);
        },
        5s);
}

std::size_t chars(const std::string& s) { return testing_support::char_count(s); }

// Han characters, a few hundred apart from each other: many times what the spare key codes
// hold, so that they are bound anew all along the text.
std::string many_characters(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 6 == 5)
            out += ' ';
        else
            testing_support::append_utf8(out, 0x4E00 + (i * 7) % 400);
    }
    return out;
}

class OpenboxTyping : public testing_support::XDisplaySuite {
protected:
    void SetUp() override {
        ASSERT_NE(display, nullptr);
        ASSERT_NE(root_number(display, "_NET_SUPPORTING_WM_CHECK"), -1) << "no window manager runs";
        // openbox names itself before its start ends, and a window mapped meanwhile may never be
        // managed: it is ready once it answers.
        platform::xtest::WindowManager wm;
        ASSERT_TRUE(until([&] { return wm.caught_up(display, 200ms); }, 20s)) << "openbox does not answer";
    }

    std::future<std::expected<void, platform::TypeError>> type_async(const std::string& text) {
        return std::async(std::launch::async, [this, text]() -> std::expected<void, platform::TypeError> {
            auto typer = keyboard->create();
            if (!typer) return std::unexpected(platform::TypeError{typer.error()});
            return (*typer)->type(text);
        });
    }

    // The person presses `keys` one after another and lets them go in the reverse order, as a
    // hand does: ~30 ms between each.
    static void press(testing_support::UserKeyboard& person, const std::vector<KeySym>& keys) {
        for (KeySym k : keys) {
            person.key(k, true);
            std::this_thread::sleep_for(30ms);
        }
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            person.key(*it, false);
            std::this_thread::sleep_for(30ms);
        }
    }

    // The person presses the window manager's keys at random moments of `text`.
    void shortcuts_mid_text(const char* text_name, const std::string& text);

    std::unique_ptr<platform::KeyboardService> keyboard = platform::make_xtest_keyboard();
};

// openbox rereads all its shortcuts at every keymap notice (about 80 ms each here), deaf to keys
// meanwhile; a key taken that late starts its switcher after the person has let Alt go, and the
// switcher waits for a release it never sees. A text brings such notices: its binding, the
// switch between our keyboard and the person's, and a text of many characters its rebinding.
// The person presses Alt+Tab or Ctrl+Alt+Right at random moments of the text; it has no Latin
// letter, so any character the second window gets came from the text.
void OpenboxTyping::shortcuts_mid_text(const char* text_name, const std::string& text) {
    testing_support::UserKeyboard person;
    ASSERT_TRUE(person);
    testing_support::HotkeyTaps hotkey;
    ASSERT_TRUE(hotkey);

    struct Case {
        const char* name;
        std::vector<KeySym> keys;
        bool switches_window;  // else the desktop
    };
    const Case cases[] = {
        {"Alt+Tab", {XK_Alt_L, XK_Tab}, true},
        {"Ctrl+Alt+Right", {XK_Control_L, XK_Alt_L, XK_Right}, false},
    };
    std::mt19937 random(20261217);
    std::uniform_int_distribution<std::size_t> moment(1, 500);
    for (const auto& c : cases) {
        int astray_once = 0;
        for (int run = 0; run < 5; ++run) {
            SCOPED_TRACE(std::string(text_name) + ", " + c.name + ", run " + std::to_string(run));
            ask_wm(display, DefaultRootWindow(display), "_NET_CURRENT_DESKTOP", 0, CurrentTime);
            ASSERT_TRUE(until([&] { return current_desktop(display) == 0; }, 5s));
            XTargetWindow first({true, XTargetWindow::Pong::Gtk});
            XTargetWindow second({true, XTargetWindow::Pong::Gtk});
            // The switcher goes to the window that had the focus before.
            ASSERT_TRUE(activate(display, second.window()));
            ASSERT_TRUE(activate(display, first.window()));

            auto typed = type_async(text);
            const std::size_t at = moment(random);
            ASSERT_TRUE(until([&] { return chars(first.text()) >= at; }, 60s));
            press(person, c.keys);

            if (c.switches_window)
                EXPECT_TRUE(until([&] { return active_window(display) == second.window(); }, 5s))
                    << "the switcher activated no other window";
            else
                EXPECT_TRUE(until([&] { return current_desktop(display) == 1; }, 5s))
                    << "the desktop did not change";
            const auto result = typed.get();
            ASSERT_FALSE(result) << "the whole text went out after the focus left";
            EXPECT_NE(result.error().message.find("focus moved"), std::string::npos) << result.error().message;
            // The typer has sent its last key: both windows have it once they have read their
            // events, however busy the machine.
            const std::string astray = second.text_so_far();
            EXPECT_LE(chars(astray), 1u) << "more than the key on its way went astray: " << astray;
            astray_once += chars(astray) == 1;
            const std::string want = testing_support::repeat_to(text, result.error().typed);
            EXPECT_EQ(first.text_so_far(), want) << "the count names what reached the text's window";
            EXPECT_TRUE(nothing_held(display)) << "a key or modifier is left held";

            // The next hotkey hold.
            testing_support::HotkeyTaps::pump(50ms);
            EXPECT_EQ(hotkey.tap(person, 300ms), (std::vector<std::string>{"down", "up"}))
                << "the hotkey after the window manager's keys";
        }
        std::printf("%s, %s: a character reached the other window in %d of 5 runs\n", text_name, c.name,
                    astray_once);
    }
}

TEST_F(OpenboxTyping, TheWindowManagersKeysMidTextDoTheirWorkAndLeaveTheHotkeyHeard) {
    shortcuts_mid_text("Russian prose", testing_support::repeat_to(testing_support::kRussianProse, 1500));
}

// Disabled until mended: a text that rebinds all along makes the typing wait for a slow window
// (more often on a busy machine) before a rebinding, with the person's keyboards let go (a window
// may stop for a minute). The person's keys then go straight on, and those pressed just before
// the rebinding reach openbox behind its notices, too late. Fails now and then on an idle
// machine too.
TEST_F(OpenboxTyping, DISABLED_TheWindowManagersKeysMidATextReboundAllAlong) {
    shortcuts_mid_text("rebound all along", many_characters(1500));
}

}  // namespace
