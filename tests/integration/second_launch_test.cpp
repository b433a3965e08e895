// Launching the real binary while it runs, under the X server and D-Bus session of
// headless.sh: the second launch shows the first one's hidden window and ends with status 0,
// and the session keeps one tray item, one log writer and one window. Without a session bus
// there is nothing to ask, and the app starts as usual.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/app_fixture.h"

namespace {

using namespace testing_support;

// The startup-notification messages broadcast on the root window so far, as one text: each
// arrives in 20-byte pieces, the first of a message marked _NET_STARTUP_INFO_BEGIN.
std::string startup_messages(Display* d) {
    const Atom begin = XInternAtom(d, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(d, "_NET_STARTUP_INFO", False);
    std::string text;
    XSync(d, False);
    while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type != ClientMessage || (ev.xclient.message_type != begin && ev.xclient.message_type != more)) continue;
        if (ev.xclient.message_type == begin) text += '\n';
        for (char c : ev.xclient.data.b)
            if (c) text += c;
    }
    return text;
}

class SecondLaunch : public AppTrayFixture {
protected:
    int count_in_log(const std::string& text) {
        std::ifstream in(home / "state" / "com.wendrix.app" / "wendrix.log");
        std::stringstream s;
        s << in.rdbuf();
        int n = 0;
        for (auto at = s.str().find(text); at != std::string::npos; at = s.str().find(text, at + 1)) ++n;
        return n;
    }
};

TEST_F(SecondLaunch, ShowsTheRunningWindowAndEndsWithStatusZero) {
    AppProcess first(home);
    ASSERT_TRUE(registers_its_item(first));
    auto w = find_window(display);
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_map_state(display, *w, IsViewable));
    send_close_request(display, *w);
    ASSERT_TRUE(wait_map_state(display, *w, IsUnmapped));

    // The launch comes with a startup-notification id, as from a desktop launcher: the running
    // copy ends that startup sequence (a message on the root window) so the busy cursor stops.
    const std::string startup_id = "wendrix-test-" + std::to_string(getpid()) + "_TIME0";
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    XSync(display, False);
    AppProcess second(home, {"DESKTOP_STARTUP_ID=" + startup_id});
    EXPECT_EQ(second.wait_exit(30s), std::optional<int>(0)) << second.output();
    EXPECT_TRUE(second.wait_for_output("[setup] Wendrix is already running — its window is shown", 5s))
        << second.output();
    EXPECT_TRUE(wait_map_state(display, *w, IsViewable));
    // Without a window manager, presenting the window gives it the input focus directly.
    Window focus = 0;
    for (int i = 0; i < 200 && focus != *w; ++i) {
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (focus != *w) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(focus, *w);
    EXPECT_NE(startup_messages(display).find("remove: ID=\"" + startup_id + "\""), std::string::npos);

    // Still one tray item, one start in the log, and the first copy running.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(registered_items_now(bus).size(), 1u);
    EXPECT_EQ(count_in_log("[setup] Wendrix starting"), 1);
    EXPECT_TRUE(first.running());
}

TEST_F(SecondLaunch, WithoutASessionBusTheAppStartsAsUsual) {
    AppProcess app(home, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
    ASSERT_TRUE(app.wait_for_output("[autostart]")) << app.output();
    EXPECT_NE(app.output().find("[setup] cannot check for a running copy on the session bus"), std::string::npos)
        << app.output();
    auto w = find_window(display);
    ASSERT_TRUE(w);
    EXPECT_TRUE(wait_map_state(display, *w, IsViewable));
}

}  // namespace
