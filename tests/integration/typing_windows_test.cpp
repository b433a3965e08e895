// The XTest keyboard against windows that behave as real ones do (support/x_target_window.h):
// each toolkit's answer to a ping, windows that never answer, stall or go away, a focus that
// moves mid-text, a person who presses keys mid-text, a typing process that is killed.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/hotkey/x_input_devices.h"
#include "platform/linux/typer/keyboard_xtest.h"
#include "support/keyboard_mapping.h"
#include "support/hotkey_taps.h"
#include "support/sample_texts.h"
#include "support/typing_target.h"
#include "support/typing_checks.h"
#include "support/user_keyboard.h"
#include "support/x_display_suite.h"
#include "support/x_target_window.h"

extern char** environ;

namespace {

using testing_support::nothing_held;
using testing_support::same;

using namespace std::chrono_literals;
using testing_support::keyboard_mapping;
using testing_support::wait_mapping;
using testing_support::XTargetWindow;
using Pong = XTargetWindow::Pong;

class TypingWindows : public testing_support::XDisplaySuite {
protected:
    void SetUp() override { ASSERT_NE(display, nullptr); }

    std::expected<void, platform::TypeError> type(const std::string& text) {
        auto typer = keyboard->create();
        if (!typer) return std::unexpected(platform::TypeError{typer.error()});
        return (*typer)->type(text);
    }
    std::future<std::expected<void, platform::TypeError>> type_async(const std::string& text) {
        return std::async(std::launch::async, [this, text] { return type(text); });
    }

    std::unique_ptr<platform::KeyboardService> keyboard = platform::make_xtest_keyboard();
};

std::string message(const std::expected<void, platform::TypeError>& r) { return r ? "" : r.error().message; }

// Many characters the keyboard lacks (so many rebinds) into windows that answer pings as Qt
// does, never answer them, or answer without listing them (they are not asked, and get the
// timed bound) and stop reading meanwhile for less than that bound.
TEST_F(TypingWindows, EveryKindOfWindowGetsTheExactText) {
    struct Case {
        const char* name;
        XTargetWindow::Options options;
    };
    const Case cases[] = {
        {"answers as Qt does, stalls 1.5 s every 2 s", {true, Pong::Qt, 2000ms, 1500ms}},
        {"answers as GTK does", {true, Pong::Gtk}},
        {"lists the ping, never answers", {true, Pong::Never}},
        {"neither lists nor answers", {false, Pong::Never}},
        {"answers unlisted, stalls 0.5 s every 2 s", {false, Pong::Gtk, 2000ms, 500ms}},
    };
    const std::string text = testing_support::prose_with_symbols(400);
    for (const auto& c : cases) {
        XTargetWindow window(c.options);
        window.focus(display);
        const auto typed = type(text);
        EXPECT_TRUE(typed) << c.name << ": " << message(typed);
        EXPECT_TRUE(same(window.wait_text(text, 30s), text)) << c.name;
        if (!c.options.lists_ping) {
            EXPECT_EQ(window.protocol_messages(), 0) << c.name;
        }
    }
}

// Tk does not list the ping, so it is not asked: one that stops reading now and then, for less
// than the timed bound, still decodes every key with the binding it was typed with.
TEST_F(TypingWindows, TkStallingShorterThanTheTimedBoundGetsTheExactText) {
    const std::string dir = std::filesystem::path(std::getenv("WENDRIX_TYPING_TARGET")).parent_path();
    testing_support::TypingTarget tk(dir + "/typing_target.tcl", {"--stall", "500", "2000"});
    ASSERT_TRUE(tk.focus(display));
    const std::string text = testing_support::repeat_to(testing_support::kSymbolText, 600);
    auto typed = type_async(text);
    EXPECT_TRUE(same(tk.wait_text(text, 90s), text));
    const auto result = typed.get();
    EXPECT_TRUE(result) << message(result);
}

// A window that got our keys and is gone before we ask it is nothing to wait for, never an
// error that ends the process: gone between two texts, and gone while the keys are put back.
TEST_F(TypingWindows, WindowsThatGoAwayEndNothing) {
    const auto before = keyboard_mapping(display);
    const std::string russian = "Привет, мир — ёлка «ок» ½ ✓";
    for (const Pong pong : {Pong::Gtk, Pong::Never}) {
        auto first = std::make_unique<XTargetWindow>(XTargetWindow::Options{true, pong});
        first->focus(display);
        ASSERT_TRUE(type(russian));
        EXPECT_EQ(first->wait_text(russian, 10s), russian);
        first->destroy();
        XTargetWindow second({true, Pong::Gtk});
        second.focus(display);
        const std::string many = testing_support::prose_with_symbols(300);
        const auto typed = type(many);
        EXPECT_TRUE(typed) << message(typed);
        EXPECT_TRUE(same(second.wait_text(many, 30s), many));
        // Gone while the bindings wait to be put back.
        XTargetWindow third({true, Pong::Never});
        third.focus(display);
        ASSERT_TRUE(type(russian));
        std::this_thread::sleep_for(600ms);
        third.destroy();
        EXPECT_EQ(wait_mapping(display, before, 10s), before);
        first.reset();
    }
}

// The text goes only to the window it started in: once the focus moves, the rest is dropped,
// and the error says how much of it reached that window. The focus is asked before each key
// without holding the server (a grab held while the typer is stopped would freeze every client),
// so the one key on its way when the focus moves may reach the new window, or no window at all
// (a desktop switch leaves the focus on none): never more than that one, and it is not counted.
TEST_F(TypingWindows, TheTextStopsWhereTheFocusLeavesItsWindow) {
    const std::string text = testing_support::repeat_to(testing_support::kRussianProse, 1500);
    for (const bool to_window : {true, false}) {
        // Whether the key on its way is lost or arrives depends on the moment: a few runs each.
        for (int run = 0; run < 4; ++run) {
            SCOPED_TRACE(std::string(to_window ? "to another window" : "to no window") + ", run " +
                         std::to_string(run));
            XTargetWindow first({true, Pong::Gtk});
            XTargetWindow second({true, Pong::Gtk});
            first.focus(display);
            auto typed = type_async(text);
            while (first.text().size() < 200) std::this_thread::sleep_for(2ms);
            if (to_window) {
                second.focus(display);
            } else {
                XSetInputFocus(display, None, RevertToNone, CurrentTime);
                XSync(display, False);
            }
            const auto result = typed.get();
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().message.find("focus moved"), std::string::npos) << result.error().message;
            const std::string want = testing_support::repeat_to(text, result.error().typed);
            // The typer has sent its last key: each window has what it got once it has read its events.
            const std::string got = first.text_so_far();
            EXPECT_LT(got.size(), text.size());
            const std::string astray = second.text_so_far();
            EXPECT_LE(testing_support::char_count(astray), 1u) << "more than the key on its way went astray: " << astray;
            EXPECT_TRUE(same(got, want)) << "the count names what reached the text's window: "
                                         << result.error().typed << " counted, "
                                         << testing_support::char_count(got) << " arrived";
        }
    }
}

// Names a window manager on the root that lists the frame-extents request and never answers it,
// as a hung one would.
class SilentWindowManager {
public:
    explicit SilentWindowManager(Display* d) : d_(d), root_(DefaultRootWindow(d)) {
        check_ = XCreateSimpleWindow(d, root_, 0, 0, 1, 1, 0, 0, 0);
        const Atom request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
        XChangeProperty(d, root_, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check_), 1);
        XChangeProperty(d, root_, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&request), 1);
        XSync(d, False);
    }
    ~SilentWindowManager() {
        XDeleteProperty(d_, root_, XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False));
        XDeleteProperty(d_, root_, XInternAtom(d_, "_NET_SUPPORTED", False));
        XDestroyWindow(d_, check_);
        XSync(d_, False);
    }
    SilentWindowManager(const SilentWindowManager&) = delete;
    SilentWindowManager& operator=(const SilentWindowManager&) = delete;

private:
    Display* d_;
    Window root_;
    Window check_ = None;
};

// The person taps Ctrl at random moments of a long text: no typed key reaches the window with
// Control, and the text is whole. Also where a window manager that the typing and the person's
// keys wait for never answers.
TEST_F(TypingWindows, APersonsKeysNeverCombineWithTypedKeys) {
    testing_support::UserKeyboard person;
    ASSERT_TRUE(person);
    const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    const std::string text = testing_support::prose_with_symbols(1500);
    std::mt19937 random(20261217);
    int combined = 0;
    std::optional<SilentWindowManager> silent;
    for (int run = 0; run < 10; ++run) {
        if (run == 5) silent.emplace(display);
        SCOPED_TRACE(silent ? "a window manager that never answers" : "no window manager");
        XTargetWindow window({true, Pong::Gtk});
        window.focus(display);
        std::atomic<bool> done{false};
        auto typed = std::async(std::launch::async, [&] {
            auto r = type(text);
            done = true;
            return r;
        });
        int taps = 0;
        while (!done && taps < 80) {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 10));
            person.code(ctrl, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 10));
            person.code(ctrl, false);
            ++taps;
        }
        const auto result = typed.get();
        EXPECT_TRUE(result) << message(result);
        EXPECT_TRUE(same(window.wait_text(text, 30s), text)) << "run " << run;
        combined += window.with_control();
        EXPECT_GT(taps, 20) << "run " << run << ": the taps must fall into the text";
        EXPECT_TRUE(nothing_held(display)) << "run " << run << ": a key of the person's is left down";
    }
    EXPECT_EQ(combined, 0) << "typed keys that arrived with Control";
}

// The person starts the next dictation's chord while a text is typed: the hotkey fires, the
// text waits for the keys to come up, and both texts arrive whole.
TEST_F(TypingWindows, TheNextChordMidTextLeavesBothTextsWhole) {
    testing_support::UserKeyboard person;
    ASSERT_TRUE(person);
    testing_support::HotkeyTaps hotkey;
    ASSERT_TRUE(hotkey);
    XTargetWindow window({true, Pong::Gtk});
    window.focus(display);
    const std::string first = testing_support::repeat_to(testing_support::kRussianProse, 1200);
    const std::string second = " And the next one.";
    auto typed = type_async(first);
    while (window.text().size() < 300) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(hotkey.tap(person, 400ms), (std::vector<std::string>{"down", "up"}));
    const auto result = typed.get();
    EXPECT_TRUE(result) << message(result);
    ASSERT_TRUE(type(second));
    EXPECT_TRUE(same(window.wait_text(first + second, 30s), first + second));
    EXPECT_EQ(window.with_control(), 0);
}

// A window that has answered pings and then stops reading for longer than a hung window used to
// be given is waited for: under load a busy window is merely slow, and a key code bound anew
// before it has read would be read as another character. One that stops for good ends the text
// with an error naming what went out; nothing is typed after it.
TEST_F(TypingWindows, SlowWindowsAreWaitedForAndHungOnesEndTheText) {
    struct Case {
        const char* name;
        std::chrono::milliseconds stall;
        bool whole;
    };
    const Case cases[] = {
        {"stops reading for 7 s", 7000ms, true},
        {"stops reading for good", 180000ms, false},
    };
    const std::string text = testing_support::prose_with_symbols(3000);
    for (const auto& c : cases) {
        // It answers the first ping, then stops reading mid-text.
        XTargetWindow::Options options{true, Pong::Gtk, 600000ms, c.stall, 100ms};
        options.stall_after_pongs = 1;
        XTargetWindow window(options);
        window.focus(display);
        const auto typed = type(text);
        if (c.whole) {
            EXPECT_TRUE(typed) << c.name << ": " << message(typed);
            EXPECT_TRUE(same(window.wait_text(text, 30s), text)) << c.name;
            continue;
        }
        ASSERT_FALSE(typed) << c.name;
        EXPECT_NE(typed.error().message.find("stopped reading"), std::string::npos) << typed.error().message;
        EXPECT_LT(typed.error().typed, 3000u) << c.name;
        const std::string got = window.text();
        EXPECT_EQ(got, text.substr(0, got.size())) << c.name << ": what it read before it stopped";
    }
}

// A window that stops reading and is then closed (the user gave up on it) leaves nothing to
// wait for: the text ends there, because its window is gone, not a minute later as hung.
TEST_F(TypingWindows, AStoppedWindowThatIsClosedEndsTheWaitForIt) {
    const std::string text = testing_support::prose_with_symbols(3000);
    XTargetWindow window({true, Pong::Gtk, 600000ms, 180000ms, 100ms});
    window.focus(display);
    auto typed = type_async(text);
    // It has stopped: what it shows no longer grows.
    std::string seen;
    do {
        seen = window.text();
        std::this_thread::sleep_for(1s);
    } while (window.text() != seen);
    window.destroy();
    const auto result = typed.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message.find("stopped reading"), std::string::npos) << result.error().message;
    EXPECT_NE(result.error().message.find("focus moved"), std::string::npos) << result.error().message;
}

// Another client takes hold of the keyboard mid-text (a screen locker's core grab, a menu's
// XInput 2 grab of the master keyboard) without taking the focus: the text stops there. The
// look before each key cannot stop the one key already on its way; no more reaches the grabber.
TEST_F(TypingWindows, AnotherClientsHoldOfTheKeyboardStopsTheText) {
    for (const bool xi2 : {false, true}) {
        const char* name = xi2 ? "XInput 2 grab of the master keyboard" : "core keyboard grab";
        XTargetWindow window({true, Pong::Gtk});
        window.focus(display);
        Display* grabber = XOpenDisplay(nullptr);
        ASSERT_NE(grabber, nullptr);
        const Window own = XCreateSimpleWindow(grabber, DefaultRootWindow(grabber), 0, 0, 10, 10, 0, 0, 0);
        XSelectInput(grabber, own, KeyPressMask);
        XMapWindow(grabber, own);
        XSync(grabber, False);
        const int xi = platform::use_xinput2(grabber);
        const std::string text = testing_support::repeat_to(testing_support::kRussianProse, 1500);
        auto typed = type_async(text);
        while (window.text().size() < 300) std::this_thread::sleep_for(1ms);
        if (xi2) {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_KeyPress);
            XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
            ASSERT_EQ(XIGrabDevice(grabber, platform::core_keyboard(grabber), own, CurrentTime, None, XIGrabModeAsync,
                                   XIGrabModeAsync, False, &mask),
                      GrabSuccess);
        } else {
            ASSERT_EQ(XGrabKeyboard(grabber, own, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
        }
        XSync(grabber, False);
        const auto result = typed.get();
        std::this_thread::sleep_for(300ms);
        // Characters, that is: the Shift of a key on its way comes with it.
        int received = 0;
        auto count = [&](unsigned code) {
            if (!IsModifierKey(XkbKeycodeToKeysym(grabber, static_cast<KeyCode>(code), 0, 0))) ++received;
        };
        while (XPending(grabber)) {
            XEvent ev;
            XNextEvent(grabber, &ev);
            if (ev.type == KeyPress) count(ev.xkey.keycode);
            if (ev.type == GenericEvent && ev.xcookie.extension == xi && XGetEventData(grabber, &ev.xcookie)) {
                if (ev.xcookie.evtype == XI_KeyPress) count(static_cast<const XIDeviceEvent*>(ev.xcookie.data)->detail);
                XFreeEventData(grabber, &ev.xcookie);
            }
        }
        XCloseDisplay(grabber);
        ASSERT_FALSE(result) << name;
        EXPECT_NE(result.error().message.find("took hold of the keyboard"), std::string::npos) << result.error().message;
        EXPECT_LE(received, 1) << name << ": typed characters the grabber received";
        EXPECT_LT(window.text().size(), text.size()) << name;
    }
}

// A typing process killed mid-text leaves spare key codes bound; the next one takes back what
// it recorded, types, and leaves the keymap as it was before the first.
TEST_F(TypingWindows, KeysAKilledProcessLeftBoundAreTakenBack) {
    const char* helper = std::getenv("WENDRIX_TYPE_TEXT");
    ASSERT_NE(helper, nullptr);
    const auto before = keyboard_mapping(display);
    XTargetWindow window({true, Pong::Gtk});
    window.focus(display);
    std::string text = testing_support::prose_with_symbols(1500);
    std::vector<char*> argv = {const_cast<char*>(helper), text.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, helper, nullptr, nullptr, argv.data(), environ), 0);
    while (window.text().size() < 400) std::this_thread::sleep_for(2ms);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_NE(keyboard_mapping(display), before) << "the killed process left codes bound";

    auto fresh = platform::make_xtest_keyboard();
    XTargetWindow next({true, Pong::Gtk});
    next.focus(display);
    const std::string want = "Привет, мир — ok";
    auto typer = fresh->create();
    ASSERT_TRUE(typer);
    const auto typed = (*typer)->type(want);
    EXPECT_TRUE(typed) << message(typed);
    EXPECT_TRUE(same(next.wait_text(want, 10s), want));
    EXPECT_EQ(wait_mapping(display, before, 10s), before);
}

}  // namespace
