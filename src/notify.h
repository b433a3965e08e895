#pragma once
// Desktop notifications titled with the product name.
#include <string>

namespace platform { class App; }

namespace notify {

inline constexpr const char* kTitle = "Wendrix";

// Shows `body` under the title "Wendrix"; a notification that cannot be shown is dropped.
void notify(platform::App& app, const std::string& body);

}  // namespace notify
