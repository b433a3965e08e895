#pragma once
// Global shortcuts on X11: passive key grabs on the root window of a connection of our own,
// read through a watch on that connection in the default GLib main context. Keys sent through
// XTest (our own typing, xdotool) never fire a shortcut: they go on to the focused window.
#include <memory>

#include "platform/shortcuts.h"

namespace platform {

// Opens $DISPLAY now; without a display every registration fails with a clear text. Build,
// use and destroy it on the main thread.
std::unique_ptr<Shortcuts> make_x11_shortcuts();

}  // namespace platform
