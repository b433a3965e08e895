#pragma once
// The tray as a panel sees it, on the test's private session bus: a StatusNotifierWatcher run
// as a child, calls and property reads with GDBus, and the items the watcher holds.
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

}  // namespace testing_support
