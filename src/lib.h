#pragma once
// Start-up, shell wiring and shutdown.
#include <expected>
#include <string>

namespace platform { class App; }

namespace lib {

// Builds the application and runs its event loop; returns the process's exit status.
int run();
// The start-up hook: brings the system into its working state.
std::expected<void, std::string> setup_app(platform::App& app);

}  // namespace lib
