// The real binary's tray item on the private session bus of headless.sh: a
// StatusNotifierWatcher that starts after the app is up gets the item registered (until then
// the GtkStatusIcon stands in), its tooltip reads "Wendrix", Activate brings the hidden window
// back, and the menu's "quit" ends the process with status 0.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <string>
#include <vector>

#include "support/app_process.h"
#include "support/status_notifier.h"

namespace {

using namespace testing_support;

TEST(TraySni, RegistersShowsTooltipActivatesAndQuits) {
    ASSERT_NE(std::getenv("WENDRIX_BIN"), nullptr);
    const fs::path home = fs::temp_directory_path() / ("wendrix-tray-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);

    AppProcess app(home);
    ASSERT_TRUE(app.wait_for_output("[autostart]")) << app.output();
    Watcher watcher;
    ASSERT_TRUE(watcher.started());
    const auto items = registered_items(bus);
    ASSERT_EQ(items.size(), 1u);
    // The watcher names an item by its bus name, sometimes followed by its path.
    const std::string dest = items[0].substr(0, items[0].find('/'));

    GVariant* tip = property(bus, dest, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
    ASSERT_NE(tip, nullptr);
    const gchar* title = nullptr;
    g_variant_get_child(tip, 2, "&s", &title);
    EXPECT_STREQ(title, "Wendrix");
    g_variant_unref(tip);
    GVariant* is_menu = property(bus, dest, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ItemIsMenu");
    ASSERT_NE(is_menu, nullptr);
    EXPECT_FALSE(g_variant_get_boolean(is_menu));
    g_variant_unref(is_menu);
    GVariant* pixmap = property(bus, dest, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
    ASSERT_NE(pixmap, nullptr);
    EXPECT_EQ(g_variant_n_children(pixmap), 1u);
    g_variant_unref(pixmap);

    // Close hides the window; Activate (a left click on the item) shows it again.
    auto w = find_window(display);
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_map_state(display, *w, IsViewable));
    // The window carries the same artwork as its icon, 32 pixels square.
    {
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        ASSERT_EQ(XGetWindowProperty(display, *w, XInternAtom(display, "_NET_WM_ICON", False), 0, 2, False,
                                     XA_CARDINAL, &type, &format, &n, &after, &data),
                  Success);
        ASSERT_EQ(n, 2u);
        const auto* size = reinterpret_cast<const unsigned long*>(data);
        EXPECT_EQ(size[0], 32u);
        EXPECT_EQ(size[1], 32u);
        XFree(data);
    }
    send_close_request(display, *w);
    ASSERT_TRUE(wait_map_state(display, *w, IsUnmapped));
    if (GVariant* r = call(bus, dest, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", 0, 0), nullptr))
        g_variant_unref(r);
    EXPECT_TRUE(wait_map_state(display, *w, IsViewable));

    // The interface is Russian here (LANGUAGE=ru_RU): "Выход" is the quit item.
    const int quit = menu_item_id(bus, dest, "Выход");
    ASSERT_GE(quit, 0);
    if (GVariant* r = call(bus, dest, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", quit, "clicked", g_variant_new_int32(0), 0u), nullptr))
        g_variant_unref(r);
    EXPECT_EQ(app.wait_exit(15s), std::optional<int>(0)) << app.output();

    g_object_unref(bus);
    XCloseDisplay(display);
    remove_home(home);
}

}  // namespace
