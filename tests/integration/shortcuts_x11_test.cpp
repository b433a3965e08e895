// The X11 global shortcut service against a real X server (headless.sh gives each run its own
// Xvfb). A person's keys come through Xvfb's own keyboard (support/user_keyboard.h); the keys
// that XTest sends from the core XTest keyboard, as our typer and xdotool do, stand for the
// app's own typing.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/hotkey/relayed_keys.h"
#include "platform/linux/hotkey/shortcuts_x11.h"
#include "platform/linux/hotkey/x_input_devices.h"
#include "platform/linux/typer/keyboard_xtest.h"
#include "platform/linux/typer/person_keys.h"
#include "platform/linux/typer/window_manager.h"
#include "support/user_keyboard.h"

namespace {

using namespace std::chrono_literals;
using platform::KeyState;
using platform::Shortcut;

// The other side: a second client that types, as a person or through XTest, and may hold
// grabs of its own.
class Keyboard {
public:
    Keyboard() : d_(XOpenDisplay(nullptr)) {}
    ~Keyboard() {
        if (d_) XCloseDisplay(d_);
    }
    Display* display() const { return d_; }
    // A person's key.
    void key(KeySym sym, bool down) { user.key(sym, down); }
    // A key that XTest sends through the core XTest keyboard, as our typer does.
    void synthetic(KeySym sym, bool down) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? True : False, CurrentTime);
        XSync(d_, False);
    }
    // A person's combination: each key down in turn, then up in the reverse order.
    void chord(std::initializer_list<KeySym> keys) { press_then_release(keys, &Keyboard::key); }
    // The same through XTest, as our typer types a capital.
    void synthetic_chord(std::initializer_list<KeySym> keys) { press_then_release(keys, &Keyboard::synthetic); }
    void lock(unsigned mask, bool on) {
        XkbLockModifiers(d_, XkbUseCoreKbd, mask, on ? mask : 0);
        XSync(d_, False);
    }

    testing_support::UserKeyboard user;

private:
    void press_then_release(std::initializer_list<KeySym> keys, void (Keyboard::*send)(KeySym, bool)) {
        for (KeySym k : keys) (this->*send)(k, true);
        for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) (this->*send)(*k, false);
    }

    Display* d_;
};

// Runs the default main context until `done` holds or two seconds pass.
template <class F>
bool pump_until(F done) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

void pump_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
}

// One connection for the whole run: Xvfb resets when its last client leaves, and a test that
// connects during the reset finds no display.
Keyboard& shared_keyboard() {
    static Keyboard keyboard;
    return keyboard;
}

// A mapped window of the test's own that holds the keyboard focus and counts the key presses
// it receives.
class FocusedWindow {
public:
    FocusedWindow() : d_(XOpenDisplay(nullptr)) {
        w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(d_, w_, KeyPressMask | StructureNotifyMask);
        XMapWindow(d_, w_);
        XEvent ev;
        do XWindowEvent(d_, w_, StructureNotifyMask, &ev);
        while (ev.type != MapNotify);
        XSetInputFocus(d_, w_, RevertToPointerRoot, CurrentTime);
        XSync(d_, False);
    }
    ~FocusedWindow() {
        XDestroyWindow(d_, w_);
        XCloseDisplay(d_);
    }
    bool focused() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d_, &focus, &revert);
        return focus == w_;
    }
    int presses_of(unsigned keycode) {
        read();
        return presses_[keycode];
    }
    // What the presses typed, decoded as an Xlib client decodes them (Latin-1).
    std::string text() {
        read();
        return text_;
    }

private:
    void read() {
        XSync(d_, False);
        while (XPending(d_) > 0) {
            XEvent ev;
            XNextEvent(d_, &ev);
            if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
            if (ev.type != KeyPress) continue;
            ++presses_[ev.xkey.keycode];
            char buf[8];
            KeySym sym = NoSymbol;
            const int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
            text_.append(buf, static_cast<std::size_t>(std::max(n, 0)));
        }
    }

    Display* d_;
    Window w_ = 0;
    std::map<unsigned, int> presses_;
    std::string text_;
};

class X11Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kb.display()) << "no X display";
        ASSERT_TRUE(kb.user) << "no keyboard besides the XTest ones";
        service = platform::make_x11_shortcuts();
    }
    platform::ShortcutHandler recorder() {
        return [this](const Shortcut&, KeyState s) { events.push_back(s == KeyState::Pressed ? "down" : "up"); };
    }

    Keyboard& kb = shared_keyboard();
    std::unique_ptr<platform::Shortcuts> service;
    std::vector<std::string> events;
    const Shortcut super_shift_space{platform::kSuper | platform::kShift, "Space"};
};

TEST_F(X11Shortcuts, HeldKeyGivesOneDownAndOneUpWhicheverModifierGoesFirst) {
    ASSERT_TRUE(service->register_shortcut(super_shift_space, recorder()));
    EXPECT_TRUE(service->is_registered(super_shift_space));
    kb.key(XK_Super_L, true);
    kb.key(XK_Shift_L, true);
    // A held key repeats its press, from the server's auto-repeat as well.
    for (int i = 0; i < 5; ++i) kb.key(XK_space, true);
    ASSERT_TRUE(pump_until([&] { return !events.empty(); }));
    pump_for(800ms);
    // The modifiers go up before the key: the release is still ours.
    kb.key(XK_Shift_L, false);
    kb.key(XK_Super_L, false);
    kb.key(XK_space, false);
    ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
    pump_for(100ms);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));

    // Without the modifiers the key is not ours.
    kb.key(XK_space, true);
    kb.key(XK_space, false);
    pump_for(100ms);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(X11Shortcuts, FiresWithCapsLockAndNumLockOn) {
    const Shortcut ctrl_f5{platform::kControl, "F5"};
    ASSERT_TRUE(service->register_shortcut(ctrl_f5, recorder()));
    const unsigned num_lock = XkbKeysymToModifiers(kb.display(), XK_Num_Lock);
    ASSERT_NE(num_lock, 0u);
    const unsigned locks[] = {LockMask, num_lock, LockMask | num_lock};
    for (unsigned mask : locks) {
        events.clear();
        kb.lock(mask, true);
        kb.chord({XK_Control_L, XK_F5});
        kb.lock(mask, false);
        ASSERT_TRUE(pump_until([&] { return events.size() >= 2; })) << "lock mask " << mask;
        EXPECT_EQ(events, (std::vector<std::string>{"down", "up"})) << "lock mask " << mask;
    }
}

TEST_F(X11Shortcuts, ACombinationAnotherClientHoldsIsRefusedAndLeavesNothingBehind) {
    Display* other = kb.display();
    const KeyCode space = XKeysymToKeycode(other, XK_space);
    XGrabKey(other, space, Mod4Mask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    auto refused = service->register_shortcut(super_shift_space, recorder());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("BadAccess"), std::string::npos) << refused.error();
    EXPECT_FALSE(service->is_registered(super_shift_space));

    // Once the other client lets go, ours works.
    XUngrabKey(other, space, Mod4Mask | ShiftMask, DefaultRootWindow(other));
    XSync(other, False);
    ASSERT_TRUE(service->register_shortcut(super_shift_space, recorder()));
    ASSERT_TRUE(service->unregister(super_shift_space));
    EXPECT_FALSE(service->unregister(super_shift_space));
    // Unregistered: the other client may take it again.
    XGrabKey(other, space, Mod4Mask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    kb.chord({XK_Super_L, XK_Shift_L, XK_space});
    pump_for(100ms);
    EXPECT_TRUE(events.empty());
    XUngrabKey(other, space, Mod4Mask | ShiftMask, DefaultRootWindow(other));
    XSync(other, False);
}

TEST_F(X11Shortcuts, AnXInput2GrabIsRefusedAndOursRefusesALaterCoreGrab) {
    // Desktop shells grab through XInput 2; most hotkey programs with a core grab.
    Display* other = kb.display();
    ASSERT_NE(platform::use_xinput2(other), 0);
    const Window root = DefaultRootWindow(other);
    const KeyCode space = XKeysymToKeycode(other, XK_space);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XIGrabModifiers mods{Mod4Mask | ShiftMask, 0};
    ASSERT_EQ(XIGrabKeycode(other, XIAllMasterDevices, space, root, XIGrabModeAsync, XIGrabModeAsync, False, &mask, 1,
                            &mods),
              0);
    auto refused = service->register_shortcut(super_shift_space, recorder());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("BadAccess"), std::string::npos) << refused.error();
    XIUngrabKeycode(other, XIAllMasterDevices, space, root, 1, &mods);
    XSync(other, False);

    ASSERT_TRUE(service->register_shortcut(super_shift_space, recorder()));
    static int error = 0;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
        error = e->error_code;
        return 0;
    });
    XGrabKey(other, space, Mod4Mask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    XSetErrorHandler(previous);
    EXPECT_EQ(error, BadAccess);
}

// The typer never sends a combination the hotkey grabs: such a character goes through a spare
// key code. So the window gets the whole text and the hotkey does not fire.
TEST_F(X11Shortcuts, TheTypersKeysReachTheWindowAndNeverFireTheHotkey) {
    const std::vector<std::pair<Shortcut, std::string>> cases = {
        {{platform::kShift, "KeyA"}, "AaA bA"},
        {{0, "Space"}, "a b  c"},
        {{0, "KeyQ"}, "quiet Q"},
        {{platform::kControl | platform::kAlt, "KeyD"}, "dD"},
    };
    auto keyboard = platform::make_xtest_keyboard();
    for (const auto& [shortcut, text] : cases) {
        events.clear();
        ASSERT_TRUE(service->register_shortcut(shortcut, recorder())) << shortcut.key;
        FocusedWindow window;
        ASSERT_TRUE(window.focused());
        auto typer = keyboard->create();
        ASSERT_TRUE(typer) << typer.error();
        auto typed = (*typer)->type(text);
        EXPECT_TRUE(typed) << (typed ? "" : typed.error().message);
        EXPECT_TRUE(pump_until([&] { return window.text() == text; })) << shortcut.key << ": " << window.text();
        pump_for(100ms);
        EXPECT_TRUE(events.empty()) << shortcut.key;
        ASSERT_TRUE(service->unregister(shortcut));
    }
}

// The grab never waits for the service: with nobody reading its connection (a stopped or busy
// app), the person's hotkey and the keys after it still go where they belong at once.
TEST_F(X11Shortcuts, APersonsKeyboardNeverWaitsOnTheService) {
    const Shortcut shift_a{platform::kShift, "KeyA"};
    ASSERT_TRUE(service->register_shortcut(shift_a, recorder()));
    pump_for(50ms);
    FocusedWindow window;
    ASSERT_TRUE(window.focused());
    kb.chord({XK_Shift_L, XK_a});  // the hotkey, while the main loop does not run
    kb.chord({XK_x});
    kb.chord({XK_y});
    EXPECT_EQ(window.text(), "xy");
    EXPECT_TRUE(events.empty());
    // Once the loop runs, the hotkey's press and release arrive.
    ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
}

// Keys that XTest sends never drive the hotkey; a person's still do.
TEST_F(X11Shortcuts, XTestKeysNeverFireItAPersonsDo) {
    const Shortcut shift_a{platform::kShift, "KeyA"};
    ASSERT_TRUE(service->register_shortcut(shift_a, recorder()));
    kb.synthetic_chord({XK_Shift_L, XK_a});
    pump_for(100ms);
    EXPECT_TRUE(events.empty());

    kb.key(XK_Shift_L, true);
    kb.key(XK_a, true);
    ASSERT_TRUE(pump_until([&] { return !events.empty(); }));
    // A typed release of the same key while the person holds it neither ends nor restarts the hold.
    kb.synthetic(XK_a, true);
    kb.synthetic(XK_a, false);
    pump_for(100ms);
    EXPECT_EQ(events, (std::vector<std::string>{"down"}));
    // The person's release ends it, though the typed release has ended the server's grab.
    kb.key(XK_a, false);
    kb.key(XK_Shift_L, false);
    ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
    pump_for(100ms);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));

    kb.chord({XK_Shift_L, XK_a});
    ASSERT_TRUE(pump_until([&] { return events.size() >= 4; }));
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up", "down", "up"}));
}

// The server repeats a held key on behalf of the core keyboard, whoever holds it: an XTest hold
// longer than the repeat delay neither starts a hold with its repeats nor ends one. A person's
// hold still fires once, repeats and all.
TEST_F(X11Shortcuts, AnXTestHoldAndTheServersRepeatsOfItNeverFireIt) {
    ASSERT_TRUE(service->register_shortcut(super_shift_space, recorder()));
    XAutoRepeatOn(kb.display());
    ASSERT_TRUE(XkbSetAutoRepeatRate(kb.display(), XkbUseCoreKbd, 100, 20));
    XSync(kb.display(), False);
    auto hold = [&](void (Keyboard::*send)(KeySym, bool)) {
        const KeySym keys[] = {XK_Super_L, XK_Shift_L, XK_space};
        for (KeySym k : keys) (kb.*send)(k, true);
        pump_for(500ms);
        for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) (kb.*send)(*k, false);
        pump_for(100ms);
    };
    for (int i = 0; i < 3; ++i) hold(&Keyboard::synthetic);
    EXPECT_TRUE(events.empty());
    hold(&Keyboard::key);
    ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
    pump_for(100ms);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
    XkbSetAutoRepeatRate(kb.display(), XkbUseCoreKbd, 660, 40);
    XSync(kb.display(), False);
}

// While a text is typed the typer catches the person's keys and sends them on through XTest:
// the keys it hands over are the person's, on the main loop, whichever thread caught them; the
// copies it sends are not.
TEST_F(X11Shortcuts, KeysTheTyperCaughtAreThePersonsItsCopiesAreNot) {
    ASSERT_TRUE(service->register_shortcut(super_shift_space, recorder()));
    const unsigned space = XKeysymToKeycode(kb.display(), XK_space);
    auto caught = [&](bool down, unsigned mods) {
        std::thread([&] { platform::relayed_keys::caught({space, down, mods}); }).join();
    };
    caught(true, ShiftMask);  // not the combination
    caught(false, ShiftMask);
    kb.synthetic_chord({XK_Super_L, XK_Shift_L, XK_space});
    pump_for(200ms);
    EXPECT_TRUE(events.empty());
    caught(true, ShiftMask | Mod4Mask | LockMask);
    kb.synthetic_chord({XK_Super_L, XK_Shift_L, XK_space});  // a copy's release ends nothing
    pump_for(200ms);
    EXPECT_EQ(events, (std::vector<std::string>{"down"}));
    caught(false, 0);
    ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
}

// Mid-text the typer holds the person's keyboard apart and sends their keys on through XTest, a
// moment late. The server repeats that XTest copy of the held key on behalf of the core
// keyboard, and the person's release reaches the hotkey before the typer's copy of it: the hold
// is still one press and one release.
TEST_F(X11Shortcuts, AHoldTheTyperSendsOnIsOnePressAndOneRelease) {
    ASSERT_TRUE(service->register_shortcut(super_shift_space, recorder()));
    XAutoRepeatOn(kb.display());
    ASSERT_TRUE(XkbSetAutoRepeatRate(kb.display(), XkbUseCoreKbd, 100, 5));
    XSync(kb.display(), False);
    Display* typer = XOpenDisplay(nullptr);
    ASSERT_NE(typer, nullptr);
    {
        platform::xtest::WindowManager wm;
        platform::xtest::PersonKeys persons(typer, platform::use_xinput2(typer), wm);
        persons.refresh();
        ASSERT_TRUE(persons.hold());
        auto person = [&](KeySym sym, bool down, std::chrono::milliseconds typer_late) {
            kb.key(sym, down);
            pump_for(typer_late);
            XSync(typer, False);
            persons.relay();
        };
        person(XK_Super_L, true, 0ms);
        person(XK_Shift_L, true, 0ms);
        person(XK_space, true, 0ms);
        pump_for(400ms);
        person(XK_space, false, 60ms);
        person(XK_Shift_L, false, 0ms);
        person(XK_Super_L, false, 0ms);
        persons.release();
    }
    XCloseDisplay(typer);
    ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
    pump_for(300ms);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
    XkbSetAutoRepeatRate(kb.display(), XkbUseCoreKbd, 660, 40);
    XSync(kb.display(), False);
}

TEST_F(X11Shortcuts, F13ToF24RegisterByTheirXkbKeyNames) {
    // Xvfb's keymap has no F13–F24 keysyms; its evdev key names <FK13>…<FK24> are 191…202.
    for (int n : {13, 18, 24}) {
        const Shortcut key{platform::kControl, "F" + std::to_string(n)};
        ASSERT_TRUE(service->register_shortcut(key, recorder())) << key.key;
        events.clear();
        kb.key(XK_Control_L, true);
        kb.user.code(static_cast<unsigned>(191 + n - 13), true);
        kb.user.code(static_cast<unsigned>(191 + n - 13), false);
        kb.key(XK_Control_L, false);
        ASSERT_TRUE(pump_until([&] { return events.size() >= 2; })) << key.key;
        EXPECT_EQ(events, (std::vector<std::string>{"down", "up"})) << key.key;
        ASSERT_TRUE(service->unregister(key));
    }
}

TEST_F(X11Shortcuts, AKeyWithoutAKeyCodeIsAClearError) {
    // With the xfree86 key names, which stop at <FK17>, F24 has neither a keysym nor a key.
    const std::string saved = ::testing::TempDir() + "keymap.xkb";
    ASSERT_EQ(std::system(("xkbcomp -xkb \"$DISPLAY\" '" + saved + "' 2>/dev/null").c_str()), 0);
    ASSERT_EQ(std::system("setxkbmap -keycodes xfree86"), 0);
    auto refused = service->register_shortcut(Shortcut{platform::kControl, "F24"}, recorder());
    auto f13 = service->register_shortcut(Shortcut{platform::kControl, "F13"}, recorder());
    EXPECT_EQ(std::system(("xkbcomp '" + saved + "' \"$DISPLAY\" 2>/dev/null").c_str()), 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the key \"F24\" is not on this keyboard");
    EXPECT_TRUE(f13) << f13.error();
}

}  // namespace
