// The real binary with no StatusNotifierWatcher on its bus, beside trayer, an XEmbed system
// tray: the GtkStatusIcon that stands in brings the hidden window back when the left button
// comes up on it, not while the button is held down nor when it is let go elsewhere.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>

#include <optional>
#include <string>

#include "support/app_fixture.h"
#include "support/child_process.h"

namespace {

using namespace testing_support;

// A window anywhere below `w` titled `title` (the icon is reparented into the tray).
std::optional<Window> find_below(Display* d, Window w, const std::string& title) {
    Window root, parent;
    Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < n && !found; ++i) {
        if (window_title(d, children[i]) == title && map_state(d, children[i]) == IsViewable) found = children[i];
        else found = find_below(d, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

std::optional<Window> wait_for_tray_icon(Display* d) {
    for (int i = 0; i < 300; ++i) {
        if (auto w = find_below(d, DefaultRootWindow(d), "Wendrix")) return w;
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

// Still unmapped after `span`: checked throughout, so a show that comes late is caught too.
bool stays_unmapped(Display* d, Window w, std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        if (map_state(d, w) != IsUnmapped) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

using TrayFallback = AppFixture;

TEST_F(TrayFallback, ShowsTheWindowWhenTheLeftButtonComesUp) {
    ChildProcess tray({"trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "120",
                 "--height", "32", "--SetDockType", "false"});
    ASSERT_TRUE(tray.started());
    AppProcess app(home);
    auto w = find_window(display);
    ASSERT_TRUE(w) << app.output();
    ASSERT_TRUE(wait_map_state(display, *w, IsViewable));
    send_close_request(display, *w);
    ASSERT_TRUE(wait_map_state(display, *w, IsUnmapped));

    const auto icon = wait_for_tray_icon(display);
    ASSERT_TRUE(icon) << "no tray icon embedded in trayer\n" << app.output();
    XWindowAttributes a{};
    XGetWindowAttributes(display, *icon, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, *icon, DefaultRootWindow(display), a.width / 2, a.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(200ms);

    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(stays_unmapped(display, *w, 1500ms)) << "the press alone showed the window";
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(wait_map_state(display, *w, IsViewable)) << "the release did not show the window";

    // A press on the icon let go elsewhere is no click.
    send_close_request(display, *w);
    ASSERT_TRUE(wait_map_state(display, *w, IsUnmapped));
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeMotionEvent(display, -1, x + 300, y + 300, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(stays_unmapped(display, *w, 1500ms)) << "a release away from the icon showed the window";
}

}  // namespace
