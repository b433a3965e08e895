#pragma once
// Start at login through an XDG autostart entry in the user's config directory.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/autostart.h"

namespace platform {

std::unique_ptr<Autostart> make_xdg_autostart();

// $XDG_CONFIG_HOME/autostart/wendrix.desktop (GLib's idea of the config directory).
std::expected<std::filesystem::path, std::string> autostart_entry_path();

// One program path as an Exec argument: quoted when it holds a reserved character, with
// literal percent signs doubled so they are not read as field codes.
std::string desktop_exec_arg(std::string_view path);

// The whole desktop entry that launches `exec_path` without arguments.
std::string autostart_entry(const std::filesystem::path& exec_path);

}  // namespace platform
