#pragma once
// Start-up, shell wiring and shutdown.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/shell.h"

namespace platform {
class App;
class Runtime;
}  // namespace platform

namespace lib {

// Builds the application and runs its event loop; the process ends with the loop's exit status.
int run();
// Ends the process with `status` at once: running jobs are told to stop but not waited for,
// and nothing they may still use is destroyed. The log is written unbuffered, so every line
// written so far is already out.
[[noreturn]] void end_process(platform::Runtime& runtime, int status);
// The start-up hook: brings the system into its working state.
std::expected<void, std::string> setup_app(platform::App& app);
// The window-event hook: a close request hides the window instead.
void handle_window_event(platform::Shell& shell, platform::WindowEvent& event);
// Where the offline model lives: the data directory's "models/parakeet-tdt-0.6b-v3", or the
// same relative to the working directory when the data directory cannot be resolved.
std::filesystem::path model_dir(platform::App& app);

}  // namespace lib
