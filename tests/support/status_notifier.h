#pragma once
// The tray as a panel sees it, on the test's private session bus: a StatusNotifierWatcher run
// as a child, calls and property reads with GDBus, the items the watcher holds and their menus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace testing_support {

// status-notifier-watcher as a child, stopped by its PID.
class Watcher : public ChildProcess {
public:
    Watcher() : ChildProcess({"status-notifier-watcher"}) {}
};

inline GVariant* call(GDBusConnection* bus, const std::string& dest, const char* path, const char* iface,
                           const char* method, GVariant* args, const char* reply_type, bool quiet = false) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, dest.c_str(), path, iface, method, args,
                                              reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
        if (!quiet) ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return r;
}

inline GVariant* property(GDBusConnection* bus, const std::string& dest, const char* path, const char* iface,
                               const char* name, bool quiet = false) {
    GVariant* r = call(bus, dest, path, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", iface, name), "(v)", quiet);
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
}

// The items the watcher holds now (none when it does not answer).
inline std::vector<std::string> registered_items_now(GDBusConnection* bus) {
    std::vector<std::string> items;
    GVariant* v = property(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems", true);
    if (v) {
        GVariantIter it;
        g_variant_iter_init(&it, v);
        const gchar* s = nullptr;
        while (g_variant_iter_next(&it, "&s", &s)) items.emplace_back(s);
        g_variant_unref(v);
    }
    return items;
}

// The registered items, polled until one appears (the watcher may still be starting).
inline std::vector<std::string> registered_items(GDBusConnection* bus) {
    std::vector<std::string> items;
    for (int i = 0; i < 400 && items.empty(); ++i) {
        items = registered_items_now(bus);
        if (items.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return items;
}

// The dbusmenu id of the item labelled `label`, or -1.
inline int menu_item_id(GDBusConnection* bus, const std::string& dest, const std::string& label) {
    const gchar* props[] = {nullptr};
    GVariant* r = call(bus, dest, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii^as)", 0, -1, props), "(u(ia{sv}av))");
    if (!r) return -1;
    GVariant* layout = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    int found = -1;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* attrs = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &id, &attrs, nullptr);
        const gchar* text = nullptr;
        if (g_variant_lookup(attrs, "label", "&s", &text) && label == text) found = id;
        g_variant_unref(attrs);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return found;
}

// Clicks the tray menu's item labelled `label` of the one registered item.
inline bool click_menu_item(GDBusConnection* bus, const std::string& label) {
    const auto items = registered_items(bus);
    if (items.size() != 1) return false;
    // The watcher names an item by its bus name, sometimes followed by its path.
    const std::string dest = items[0].substr(0, items[0].find('/'));
    const int id = menu_item_id(bus, dest, label);
    if (id < 0) return false;
    GVariant* r = call(bus, dest, "/MenuBar", "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (r) g_variant_unref(r);
    return r != nullptr;
}

}  // namespace testing_support
