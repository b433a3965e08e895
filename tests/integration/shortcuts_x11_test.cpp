// The X11 global shortcut service against a real X server (headless.sh gives each run its own
// Xvfb). Keys are sent with XTest from a second connection, as a keyboard would send them.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/linux/shortcuts_x11.h"

namespace {

using namespace std::chrono_literals;
using platform::KeyState;
using platform::Shortcut;

// The other side: a second client that types and may hold grabs of its own.
class Keyboard {
public:
    Keyboard() : d_(XOpenDisplay(nullptr)) {}
    ~Keyboard() {
        if (d_) XCloseDisplay(d_);
    }
    Display* display() const { return d_; }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? True : False, CurrentTime);
        XSync(d_, False);
    }
    void lock(unsigned mask, bool on) {
        XkbLockModifiers(d_, XkbUseCoreKbd, mask, on ? mask : 0);
        XSync(d_, False);
    }

private:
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

class X11Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kb.display()) << "no X display";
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
    // A held key repeats its press; no release comes between with detectable auto-repeat.
    for (int i = 0; i < 5; ++i) kb.key(XK_space, true);
    ASSERT_TRUE(pump_until([&] { return !events.empty(); }));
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
        kb.key(XK_Control_L, true);
        kb.key(XK_F5, true);
        kb.key(XK_F5, false);
        kb.key(XK_Control_L, false);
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
    kb.key(XK_Super_L, true);
    kb.key(XK_Shift_L, true);
    kb.key(XK_space, true);
    kb.key(XK_space, false);
    kb.key(XK_Shift_L, false);
    kb.key(XK_Super_L, false);
    pump_for(100ms);
    EXPECT_TRUE(events.empty());
    XUngrabKey(other, space, Mod4Mask | ShiftMask, DefaultRootWindow(other));
    XSync(other, False);
}

TEST_F(X11Shortcuts, AKeyWithoutAKeyCodeIsAClearError) {
    // Xvfb's keyboard has no F24.
    auto refused = service->register_shortcut(Shortcut{platform::kControl, "F24"}, recorder());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the key \"F24\" is not on this keyboard");
}

}  // namespace
