#pragma once
// The tray on Linux: a StatusNotifierItem of our own on the session bus, registered with the
// org.kde.StatusNotifierWatcher, its menu exported with libdbusmenu-glib; a GtkStatusIcon
// stands in whenever no watcher is on the bus, and steps back when one appears.
#include <memory>

#include "platform/tray.h"

namespace platform {

// Main thread, after GTK is initialised.
std::unique_ptr<TrayService> make_sni_tray();

}  // namespace platform
