#pragma once
// The desktop shell as modules see it: the settings window and events to the page.
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/bridge.h"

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

enum class WindowEventKind { CloseRequested, Other };

struct WindowEvent {
    WindowEventKind kind;
    bool prevent_close = false;
};

struct ShellHooks {
    std::span<const std::string_view> commands;               // the names `invoke` takes
    CommandHandler invoke;                                    // the application's commands
    std::function<std::expected<void, std::string>()> setup;  // once, main thread, window exists
    std::function<void(Shell&, WindowEvent&)> window_event;    // every event of the window
};

}  // namespace platform
