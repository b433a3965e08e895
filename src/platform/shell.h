#pragma once
// The desktop shell as modules see it: the settings window and events to the page.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

class Shell {
public:
    virtual ~Shell() = default;
    // Sends a named event with a JSON payload to the page; callable from any thread.
    virtual std::expected<void, std::string> emit(const std::string& event,
                                                  const nlohmann::ordered_json& payload) = 0;
    // The window "main": shown, unminimised and focused; or hidden.
    virtual void show_main_window() = 0;
    virtual void hide_main_window() = 0;
    // Ends the process with `status` after the main loop unwinds.
    virtual void quit(int status) = 0;
};

}  // namespace platform
