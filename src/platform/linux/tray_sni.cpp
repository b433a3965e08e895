/*
 * Puts an icon and its menu in the Linux tray, drawn by the panel over D-Bus or by a
 * GtkStatusIcon. build() makes an Item, whose constructor draws the pixels, exports the bus
 * object, takes a bus name and then watches for the watcher; from there on, callbacks of the GLib
 * main loop drive it. Setters store the new state before they signal, because a panel answers a
 * signal by reading the property back. Clicks from either face end in Item::icon_event() and menu
 * choices in Menu::choose(). GLib, GDBus and GTK hold raw pointers to Item and Menu, so both must
 * stay alive at a fixed address.
 */
#include "platform/linux/tray_sni.h"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/gerror_text.h"
#include "platform/linux/tray_pixels.h"

namespace platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kProduct = "Wendrix";
// The first call counts as an attempt: 20 failed calls with 19 pauses of 250 ms between them make
// 4.75 seconds of waiting, besides the time the calls take.
constexpr int kRegisterAttempts = 20;
constexpr guint kRegisterRetryMs = 250;

// GDBus dispatches by this description: a property missing here is refused before
// on_get_property() is asked, and arguments of the wrong type before on_method() runs. A property
// added here also needs its branch in property(), and a signal's arguments must match the variant
// given to emit().
constexpr const char* kIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <property name="XAyatanaLabel" type="s" access="read"/>
  <property name="XAyatanaLabelGuide" type="s" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
  <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
 </interface>
</node>)xml";

class Menu final : public TrayMenu {
public:
    struct Entry {
        std::string id;
        DbusmenuMenuitem* item = nullptr;
        GtkWidget* gtk_item = nullptr;
    };

    explicit Menu(const std::vector<TrayMenuItem>& items) : root_(dbusmenu_menuitem_new()), gtk_menu_(gtk_menu_new()) {
        // A new widget has a floating reference and this menu has no parent to take it, so it is
        // claimed here. The entries are owned by the menu they are appended to.
        g_object_ref_sink(gtk_menu_);
        for (const auto& it : items) {
            Entry e{it.id, dbusmenu_menuitem_new(), gtk_menu_item_new_with_label(it.text.c_str())};
            dbusmenu_menuitem_property_set(e.item, DBUSMENU_MENUITEM_PROP_LABEL, it.text.c_str());
            dbusmenu_menuitem_property_set_bool(e.item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
            dbusmenu_menuitem_child_append(root_, e.item);
            gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu_), e.gtk_item);
            entries_.push_back(std::move(e));
        }
        // Widgets start hidden. On a GtkMenu this shows the entries without opening the menu
        // itself.
        gtk_widget_show_all(gtk_menu_);
        // The handlers get the Menu and find their entry by its item pointer, so they don't depend
        // on where an Entry sits in the vector.
        for (auto& e : entries_) {
            g_signal_connect(e.item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&Menu::on_dbus_item), this);
            g_signal_connect(e.gtk_item, "activate", G_CALLBACK(&Menu::on_gtk_item), this);
        }
    }
    // The menu lives as long as the process: its handlers are never disconnected.

    bool has_item(const std::string& id) const override { return find(id) != nullptr; }

    std::expected<void, std::string> set_item_text(const std::string& id, const std::string& text) override {
        const Entry* e = find(id);
        if (!e) return std::unexpected("no menu item " + id);
        dbusmenu_menuitem_property_set(e->item, DBUSMENU_MENUITEM_PROP_LABEL, text.c_str());
        gtk_menu_item_set_label(GTK_MENU_ITEM(e->gtk_item), text.c_str());
        return {};
    }

    DbusmenuMenuitem* root() const { return root_; }
    GtkWidget* gtk_menu() const { return gtk_menu_; }
    // Set by the Item that takes this menu; a choice made while it is empty is dropped.
    std::function<void(const std::string&)> on_choose;

private:
    // The pointer leads into entries_, which stays unchanged after the constructor. With duplicate
    // ids the first entry wins.
    const Entry* find(const std::string& id) const {
        for (const auto& e : entries_)
            if (e.id == id) return &e;
        return nullptr;
    }
    void choose(const std::string& id) {
        if (on_choose) on_choose(id);
    }
    // The panel waits for the answer to its click: the choice runs once that answer is on its
    // way, so a Quit that ends the process at once still answers.
    static void on_dbus_item(DbusmenuMenuitem* item, guint, gpointer data) {
        auto* self = static_cast<Menu*>(data);
        for (const auto& e : self->entries_) {
            if (e.item != item) continue;
            // Holds its own copy of the id for the later call; the destroy callback given with the
            // source deletes it once the source is removed.
            struct Later {
                Menu* menu;
                std::string id;
            };
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer p) -> gboolean {
                    auto* later = static_cast<Later*>(p);
                    // GDBus writes messages from a worker thread, so a queued answer may not have
                    // left yet; the flush blocks until it has. Without a connection the choice
                    // still runs.
                    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
                        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
                        g_object_unref(bus);
                    }
                    later->menu->choose(later->id);
                    return G_SOURCE_REMOVE;
                },
                new Later{self, e.id}, [](gpointer p) { delete static_cast<Later*>(p); });
            return;
        }
    }
    // No bus call waits for an answer here, so the choice runs at once instead of from an idle
    // source.
    static void on_gtk_item(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<Menu*>(data);
        for (const auto& e : self->entries_)
            if (e.gtk_item == GTK_WIDGET(item)) return self->choose(e.id);
    }

    DbusmenuMenuitem* root_;
    GtkWidget* gtk_menu_;
    std::vector<Entry> entries_;
};

// One tray icon with two faces: the exported bus object and, while no watcher has accepted it, a
// GtkStatusIcon. Both show the same title_, tooltip_ and pixels_.
class Item final : public TrayIcon {
public:
    explicit Item(TrayIconSpec spec) : spec_(std::move(spec)), tooltip_(spec_.tooltip), image_(spec_.image) {
        // Drawn before anything is exported or shown, since pixmaps() and set_fallback_image()
        // read pixels_ whenever image_ is valid.
        if (image_.valid()) pixels_ = drawn(image_);
        // A menu of another TrayMenu class gives null here, and the icon then has no menu on
        // either face.
        menu_ = std::dynamic_pointer_cast<Menu>(spec_.menu);
        if (menu_) menu_->on_choose = spec_.on_menu;
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus_) {
            g_clear_error(&error);
            show_fallback(true);
            return;
        }
        export_item();
        watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   &Item::on_watcher_appeared, &Item::on_watcher_vanished, this,
                                                   nullptr);
    }
    // Lives until the process ends: no teardown of the bus objects.

    const std::string& id() const { return spec_.id; }

    std::expected<void, std::string> set_title(const std::string& title) override {
        title_ = title;
        if (fallback_) gtk_status_icon_set_title_compat(title.empty() ? kProduct : title);
        auto a = emit("XAyatanaNewLabel", g_variant_new("(ss)", title_.c_str(), ""));
        auto b = emit("NewTitle", nullptr);
        return a ? b : a;
    }

    std::expected<void, std::string> set_tooltip(const std::string& tooltip) override {
        // Stored first: NewToolTip carries no text, so the panel fetches it through property().
        tooltip_ = tooltip;
        if (fallback_) set_fallback_tooltip();
        return emit("NewToolTip", nullptr);
    }

    void set_image(const Image& image) override {
        // An invalid image is ignored and the previous one stays on show.
        if (!image.valid()) return;
        image_ = image;
        pixels_ = drawn(image_);
        if (fallback_) set_fallback_image();
        (void)emit("NewIcon", nullptr);
    }

private:
    // --- the StatusNotifierItem --------------------------------------------------------------
    void export_item() {
        GError* error = nullptr;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        if (!info) {
            g_clear_error(&error);
            return;
        }
        // There is no setter, as the properties are all read-only.
        static const GDBusInterfaceVTable vtable = {&Item::on_method, &Item::on_get_property, nullptr, {}};
        reg_id_ = g_dbus_connection_register_object(bus_, kItemPath, info->interfaces[0], &vtable, this, nullptr,
                                                    &error);
        // The registration holds its own reference to the interface, so the parsed tree can go.
        g_dbus_node_info_unref(info);
        if (!reg_id_) {
            g_clear_error(&error);
            return;
        }
        if (menu_) {
            // Only now does the Menu property name kMenuPath; while server_ is null it gives the
            // root path.
            server_ = dbusmenu_server_new(kMenuPath);
            dbusmenu_server_set_root(server_, menu_->root());
        }
        // Process 4242 asks for org.kde.StatusNotifierItem-4242-1.
        name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
        // Asked for at once, so the name is ours before any watcher hears of it.
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name_.c_str(), 4u /* DO_NOT_QUEUE */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (r) g_variant_unref(r);
        else {
            // An empty name marks that there is nothing to register with a watcher.
            g_clear_error(&error);
            name_.clear();
        }
    }

    // Takes over args, which arrive floating. With no exported object there is no one to tell, and
    // that counts as success.
    std::expected<void, std::string> emit(const char* signal, GVariant* args) {
        if (!bus_ || !reg_id_) {
            // The emit call would have consumed the floating reference; without it the variant is
            // claimed and released here, or it would leak.
            if (args) g_variant_unref(g_variant_ref_sink(args));
            return {};
        }
        GError* error = nullptr;
        if (!g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, args, &error))
            return std::unexpected(take_error(error));
        return {};
    }

    // Gives a list of one image, or an empty list when image_ is invalid. The loop relies on
    // pixels_ holding whole groups of four bytes.
    GVariant* pixmaps() const {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
        if (image_.valid()) {
            // ARGB32 in network byte order.
            const std::vector<guint8>& rgba = pixels_;
            std::vector<guint8> argb(rgba.size());
            for (std::size_t i = 0; i < rgba.size(); i += 4) {
                // Alpha moves to the front: the RGBA bytes 10 20 30 FF become FF 10 20 30.
                argb[i] = rgba[i + 3];
                argb[i + 1] = rgba[i];
                argb[i + 2] = rgba[i + 1];
                argb[i + 3] = rgba[i + 2];
            }
            // The bytes are copied into the variant, so argb may end with this block; the builder
            // takes over the floating reference through the @.
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
            g_variant_builder_add(&b, "(ii@ay)", image_.width, image_.height, bytes);
        }
        return g_variant_builder_end(&b);
    }

    // Returns a floating variant for GDBus to take over, with the type kIntrospection declares for
    // that name, or null for an unknown name.
    GVariant* property(const char* name) const {
        const std::string p = name;
        if (p == "Category") return g_variant_new_string("ApplicationStatus");
        if (p == "Id") return g_variant_new_string(spec_.id.c_str());
        if (p == "Title") return g_variant_new_string(title_.empty() ? kProduct : title_.c_str());
        if (p == "Status") return g_variant_new_string("Active");
        if (p == "WindowId") return g_variant_new_int32(0);
        if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName") return g_variant_new_string("");
        if (p == "IconPixmap") return pixmaps();
        if (p == "ToolTip") {
            GVariant* none = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
            return g_variant_new("(s@a(iiay)ss)", "", none, tooltip_.c_str(), "");
        }
        if (p == "ItemIsMenu") return g_variant_new_boolean(spec_.menu_on_left_click);
        // An object path can't be an empty string, so "/" stands for having no menu.
        if (p == "Menu") return g_variant_new_object_path(server_ ? kMenuPath : "/");
        if (p == "XAyatanaLabel") return g_variant_new_string(title_.c_str());
        if (p == "XAyatanaLabelGuide") return g_variant_new_string("");
        return nullptr;
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                     GError** error, gpointer data) {
        GVariant* v = static_cast<Item*>(data)->property(name);
        // GDBus requires an error to be set when a getter returns null.
        if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return v;
    }

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Item*>(data);
        // Answered before the event is handled, so the panel's call doesn't wait for the handler.
        // Scroll gets its answer here too and is otherwise ignored.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        const std::string m = method;
        using E = TrayIconEvent;
        // The panel reports a finished click, so there is one event with the flag that
        // on_fallback_release() also sets, and no press before it.
        if (m == "Activate") self->icon_event({E::Kind::Click, E::Button::Left, true});
        else if (m == "SecondaryActivate") self->icon_event({E::Kind::Click, E::Button::Middle, true});
        else if (m == "ContextMenu") self->icon_event({E::Kind::Click, E::Button::Right, true});
    }

    void icon_event(const TrayIconEvent& e) {
        if (spec_.on_icon) spec_.on_icon(e);
    }

    // --- the watcher comes and goes -----------------------------------------------------------
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<Item*>(data);
        self->watcher_present_ = true;
        // A newly appeared watcher gets the full number of attempts, whatever happened with the
        // one before.
        self->attempts_ = 0;
        self->register_with_watcher();
    }

    void register_with_watcher() {
        if (!reg_id_ || name_.empty()) return show_fallback(true);
        g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                               &Item::on_registered, this);
    }

    static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Only success or failure matters: r is null exactly when the call failed.
        g_clear_error(&error);
        auto* self = static_cast<Item*>(data);
        if (r) {
            g_variant_unref(r);
            self->show_fallback(false);
            return;
        }
        self->show_fallback(true);
        // A watcher that has just taken its name may not serve its object yet: ask again a
        // few times while it stays.
        if (self->watcher_present_ && ++self->attempts_ < kRegisterAttempts)
            g_timeout_add(kRegisterRetryMs, [](gpointer p) -> gboolean {
                auto* item = static_cast<Item*>(p);
                // The watcher may have gone during the 250 ms, and on_watcher_appeared() starts
                // afresh if it returns.
                if (item->watcher_present_) item->register_with_watcher();
                return G_SOURCE_REMOVE;
            }, self);
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Item*>(data);
        // Also keeps a retry that is still waiting on its timer from calling a watcher that has
        // left.
        self->watcher_present_ = false;
        self->show_fallback(true);
    }

    // --- the GtkStatusIcon stand-in -------------------------------------------------------------
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    void show_fallback(bool on) {
        // Made when first needed and then only shown or hidden. The pointer must be set before the
        // helpers below run, since they use it unchecked; hiding an icon that was never made does
        // nothing.
        if (on && !fallback_) {
            fallback_ = gtk_status_icon_new();
            set_fallback_image();
            set_fallback_tooltip();
            gtk_status_icon_set_title_compat(title_.empty() ? kProduct : title_);
            g_signal_connect(fallback_, "button-press-event", G_CALLBACK(&Item::on_fallback_press), this);
            g_signal_connect(fallback_, "button-release-event", G_CALLBACK(&Item::on_fallback_release), this);
            g_signal_connect(fallback_, "activate", G_CALLBACK(&Item::on_fallback_activate), this);
            g_signal_connect(fallback_, "popup-menu", G_CALLBACK(&Item::on_fallback_popup), this);
        }
        if (fallback_) gtk_status_icon_set_visible(fallback_, on);
    }

    void set_fallback_image() {
        if (!image_.valid()) return;
        // The pixbuf uses this memory without copying it. It gets a copy of its own, freed with
        // the pixbuf, because set_image() may replace pixels_ while GTK still holds the old
        // pixbuf.
        auto* pixels = new std::vector<guint8>(pixels_);
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
            pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, image_.width, image_.height, image_.width * 4,
            [](guchar*, gpointer p) { delete static_cast<std::vector<guint8>*>(p); }, pixels);
        // The status icon takes its own reference, so ours is dropped right after.
        gtk_status_icon_set_from_pixbuf(fallback_, pixbuf);
        g_object_unref(pixbuf);
    }

    void set_fallback_tooltip() { gtk_status_icon_set_tooltip_text(fallback_, tooltip_.c_str()); }

    // GtkStatusIcon shows no title text; its title names the icon for accessibility.
    void gtk_status_icon_set_title_compat(const std::string& title) { gtk_status_icon_set_title(fallback_, title.c_str()); }

    // GtkStatusIcon activates on the left button's press; a click counts once the button
    // comes up, so the press is reported as such and kept from activating.
    static gboolean on_fallback_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        // FALSE lets GTK go on with the other buttons, which is how a right click gets to
        // on_fallback_popup().
        if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
        using E = TrayIconEvent;
        // GDK sends the double press in addition to the plain ones. A double click therefore
        // reports Click down, Click up, Click down, DoubleClick down, Click up.
        const bool twice = event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS;
        static_cast<Item*>(data)->icon_event({twice ? E::Kind::DoubleClick : E::Kind::Click, E::Button::Left, false});
        return TRUE;
    }

    static gboolean on_fallback_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        // The window that got the press also gets the release, even when the pointer has left it;
        // the position may then be outside, such as x = -3, or x = 24 in a window 24 wide.
        if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
        // A button let go away from the icon is no click.
        const bool inside = event->x >= 0 && event->y >= 0 && event->x < gdk_window_get_width(event->window) &&
                            event->y < gdk_window_get_height(event->window);
        if (inside) static_cast<Item*>(data)->icon_event({TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, true});
        return TRUE;
    }

    // Only the keyboard activates now (Enter or Space on the focused icon).
    static void on_fallback_activate(GtkStatusIcon*, gpointer data) {
        static_cast<Item*>(data)->icon_event({TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, true});
    }

    static void on_fallback_popup(GtkStatusIcon*, guint, guint, gpointer data) {
        auto* self = static_cast<Item*>(data);
        if (self->menu_) gtk_menu_popup_at_pointer(GTK_MENU(self->menu_->gtk_menu()), nullptr);
    }
#pragma GCC diagnostic pop

    // Declared first because tooltip_ and image_ are initialised from it, after the constructor's
    // argument has been moved away.
    TrayIconSpec spec_;
    std::shared_ptr<Menu> menu_;
    std::string title_;
    std::string tooltip_;
    Image image_;
    // image_ as the panel gets it.
    std::vector<guint8> pixels_;
    // Drawing for the panel takes a millisecond or two and the states take turns at every key
    // press: each image is drawn once, on the main thread, and kept.
    std::vector<std::pair<Image, std::vector<guint8>>> drawn_;

    // Height isn't compared: equal width and equal bytes already give equal height. The reference
    // lasts only until the next call, which may clear or move the list, so callers copy it into
    // pixels_ at once.
    const std::vector<guint8>& drawn(const Image& image) {
        for (const auto& [known, pixels] : drawn_)
            if (known.width == image.width && known.is_template == image.is_template && known.rgba == image.rgba)
                return pixels;
        // A ninth distinct image empties the list before it is added; images seen again after that
        // are simply redrawn.
        if (drawn_.size() >= 8) drawn_.clear();  // the tray has three states; this is a bound, not a size
        return drawn_.emplace_back(image, tray_pixels(image)).second;
    }
    GDBusConnection* bus_ = nullptr;
    // 0 while the object isn't exported, which turns emit() into a no-op.
    guint reg_id_ = 0;
    guint watch_id_ = 0;
    std::string name_;
    DbusmenuServer* server_ = nullptr;
    GtkStatusIcon* fallback_ = nullptr;
    bool watcher_present_ = false;
    // Failed registrations since the watcher last appeared.
    int attempts_ = 0;
};

// Owns the icons. Each Item is made on the heap, so the raw pointers given to the callbacks hold
// while items_ grows.
class SniTray final : public TrayService {
public:
    std::expected<std::shared_ptr<TrayMenu>, std::string> create_menu(std::vector<TrayMenuItem> items) override {
        return std::make_shared<Menu>(items);
    }

    std::expected<void, std::string> build(TrayIconSpec spec) override {
        if (!spec.image.valid()) return std::unexpected("the tray image is empty");
        items_.push_back(std::make_shared<Item>(std::move(spec)));
        return {};
    }

    // Gives null for an unknown id and the icon built first when an id was used twice.
    std::shared_ptr<TrayIcon> find(const std::string& id) override {
        for (auto& item : items_)
            if (item->id() == id) return item;
        return nullptr;
    }

private:
    std::vector<std::shared_ptr<Item>> items_;
};

}  // namespace

std::unique_ptr<TrayService> make_sni_tray() { return std::make_unique<SniTray>(); }

}  // namespace platform
