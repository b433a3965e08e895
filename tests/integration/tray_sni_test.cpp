// The real binary's tray item on the private session bus of headless.sh: a
// StatusNotifierWatcher that starts after the app is up gets the item registered (until then
// the GtkStatusIcon stands in), its tooltip reads "Wendrix", Activate brings the hidden window
// back, and the menu's "quit" ends the process with status 0.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <string>
#include <vector>

#include "support/app_fixture.h"

namespace {

using namespace testing_support;

using TraySni = AppTrayFixture;

TEST_F(TraySni, RegistersShowsTooltipActivatesAndQuits) {
    AppProcess app(home);
    ASSERT_TRUE(registers_its_item(app));

    GVariant* tip = property(bus, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
    ASSERT_NE(tip, nullptr);
    const gchar* title = nullptr;
    g_variant_get_child(tip, 2, "&s", &title);
    EXPECT_STREQ(title, "Wendrix");
    g_variant_unref(tip);
    GVariant* is_menu = property(bus, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ItemIsMenu");
    ASSERT_NE(is_menu, nullptr);
    EXPECT_FALSE(g_variant_get_boolean(is_menu));
    g_variant_unref(is_menu);
    GVariant* pixmap = property(bus, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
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
    if (GVariant* r = call(bus, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", 0, 0), nullptr))
        g_variant_unref(r);
    EXPECT_TRUE(wait_map_state(display, *w, IsViewable));

    // The interface is Russian here (LANGUAGE=ru_RU): "Выход" is the quit item.
    ASSERT_TRUE(click_menu_item(bus, "Выход"));
    EXPECT_EQ(app.wait_exit(15s), std::optional<int>(0)) << app.output();
}

}  // namespace
