#pragma once
// Whether the process may type into other applications.
namespace platform { class App; }

namespace accessibility {

bool is_trusted(platform::App& app);

namespace ffi {
// Asks the user to grant access; returns whether trusted at the moment of the call.
bool prompt(platform::App& app);
}  // namespace ffi

}  // namespace accessibility
