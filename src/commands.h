#pragma once
// The command surface of the settings window.
#include <span>
#include <string_view>

#include "platform/bridge.h"

namespace platform { class App; }

namespace commands {

// The names of every command the page may call (the shell's allow-list).
std::span<const std::string_view> names();

// Takes one call from the page; false when the name is not one of ours (the shell then
// answers "Command {} not found"). Every taken call is answered exactly once.
bool handle_invoke(platform::App& app, const platform::Call& call);

}  // namespace commands
