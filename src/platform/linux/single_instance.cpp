#include "platform/linux/single_instance.h"

#include <gio/gio.h>

#include <cstdlib>

#include "platform/linux/gerror_text.h"

namespace platform {
namespace {

// The interface GApplication serves: desktops and launchers know it.
constexpr const char* kInterface = "org.freedesktop.Application";
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";

// Bus replies to RequestName.
constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;
constexpr guint32 kDoNotQueue = 4;

// "com.wendrix.app" → "/com/wendrix/app", as GApplication names it.
std::string object_path(const std::string& app_id) {
    std::string path = "/" + app_id;
    for (char& c : path) {
        if (c == '.') c = '/';
        else if (c == '-') c = '_';
    }
    return path;
}

}  // namespace

struct SingleInstance::Served {
    GDBusConnection* bus = nullptr;
    guint registration = 0;
    std::function<void(const std::string&)> on_activate;

    ~Served() {
        if (registration) g_dbus_connection_unregister_object(bus, registration);
        if (bus) g_object_unref(bus);
    }

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Served*>(data);
        std::string startup_id;
        GVariant* platform_data = g_variant_get_child_value(parameters, 0);
        const gchar* id = nullptr;
        if (g_variant_lookup(platform_data, "desktop-startup-id", "&s", &id)) startup_id = id;
        g_variant_unref(platform_data);
        // Answered first: the launch that asked ends without waiting for the window.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (self->on_activate) self->on_activate(startup_id);
    }
};

SingleInstance::~SingleInstance() = default;

void SingleInstance::on_activate(std::function<void(const std::string&)> fn) {
    if (served_) served_->on_activate = std::move(fn);
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& app_id) {
    std::unique_ptr<SingleInstance> out(new SingleInstance);
    GError* error = nullptr;
    auto served = std::make_shared<Served>();
    served->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!served->bus) {
        out->detail_ = take_error(error);
        return out;
    }
    const std::string path = object_path(app_id);
    // Served before the name is ours, so a launch that finds the name finds the method too.
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&Served::on_method, nullptr, nullptr, {}};
    served->registration = g_dbus_connection_register_object(served->bus, path.c_str(), info->interfaces[0], &vtable,
                                                             served.get(), nullptr, &error);
    g_dbus_node_info_unref(info);
    if (!served->registration) {
        out->detail_ = take_error(error);
        return out;
    }

    // A copy that owned the name may be ending just as we ask it: then the name is free again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        GVariant* reply = g_dbus_connection_call_sync(
            served->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", app_id.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, &error);
        if (!reply) {
            out->detail_ = take_error(error);
            return out;
        }
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        g_variant_unref(reply);
        if (code == kPrimaryOwner || code == kAlreadyOwner) {
            out->role_ = Role::First;
            out->served_ = std::move(served);
            return out;
        }

        GVariantBuilder platform_data;
        g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
        if (const char* id = std::getenv("DESKTOP_STARTUP_ID"); id && *id)
            g_variant_builder_add(&platform_data, "{sv}", "desktop-startup-id", g_variant_new_string(id));
        GVariant* done = g_dbus_connection_call_sync(served->bus, app_id.c_str(), path.c_str(), kInterface,
                                                     "Activate", g_variant_new("(a{sv})", &platform_data), nullptr,
                                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
        if (done) {
            g_variant_unref(done);
            out->role_ = Role::Handed;
            return out;
        }
        // Gone before or while it was asked (the bus answers NoReply for a recipient that left;
        // our own time limit is a GIO time-out, not one of these).
        const bool owner_gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
        out->detail_ = take_error(error);
        if (!owner_gone) break;
    }
    out->role_ = Role::NoAnswer;
    return out;
}

}  // namespace platform
