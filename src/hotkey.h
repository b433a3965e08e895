#pragma once
// The push-to-talk hotkey: its text, what is registered, and where its key events go.
// A leaf: the dictation that the key drives is handed in at start-up (`set_handlers`).
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/shortcuts.h"

namespace platform { class App; }

namespace hotkey {

// What this module registered last: the normalized text, the parsed shortcut and the text as
// it was applied (to apply it again).
struct Registered {
    std::string normalized;
    platform::Shortcut shortcut;
    std::string text;
};

struct RegisteredSlot {
    std::mutex mu;
    std::optional<Registered> value;
};

// Process-wide; held only for short copies, takes and stores.
extern RegisteredSlot REGISTERED;

// Managed state: what a key-down and a key-up of the registered shortcut call.
struct Handlers {
    std::function<void(platform::App&)> on_pressed;
    std::function<void(platform::App&)> on_released;
};

// The shortcut, or "notify.hotkey.parse" naming the untrimmed text.
std::expected<platform::Shortcut, std::string> parse_hotkey(const std::string& text);
// Each "+"-separated part trimmed and upper-cased; only for comparing with what is registered.
std::string normalized(std::string_view text);
// Registers `text` with the service (the new one before the old one goes); nothing happens
// while the same hotkey is still registered. Runs on the main thread, one change at a time:
// a call from another thread waits for its turn there.
std::expected<void, std::string> apply_hotkey(platform::App& app, const std::string& text);
// The text of the hotkey registered now, as it was applied; none while none is.
std::optional<std::string> registered_hotkey();
// The text to register at start (or none) and a warning (or none).
std::pair<std::optional<std::string>, std::optional<std::string>> startup_hotkey(
    const std::string& saved, const std::string& fallback);
// The handler registered with every shortcut of this module: the one dictation.
void handle_shortcut(platform::App& app, const platform::Shortcut& shortcut, platform::KeyState state);
// A desktop notification titled "Wendrix"; failures ignored.
void notify(platform::App& app, const std::string& body);

}  // namespace hotkey
