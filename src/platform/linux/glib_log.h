#pragma once

namespace platform {

// Sends GLib, GTK and WebKit log records through our log facility.
void route_glib_logs();

}  // namespace platform
