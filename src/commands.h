#pragma once
// The command surface of the settings window.
#include "platform/bridge.h"

namespace platform { class App; }

namespace commands {

// Takes one call from the page; false when the name is not one of ours (the shell then
// answers "Command {} not found"). Every taken call is answered exactly once.
bool handle_invoke(platform::App& app, const platform::Call& call);

}  // namespace commands
