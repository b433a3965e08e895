#pragma once
// The global hotkey service: key combinations that work system-wide and report both the key
// going down and coming up. Every call, and every handler call, happens on the main thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Modifier bits of a shortcut.
enum Modifier : std::uint8_t {
    kShift = 1,
    kControl = 2,
    kAlt = 4,
    kSuper = 8,
};

struct Shortcut {
    std::uint8_t modifiers = 0;
    // Key code name, such as "KeyA", "Digit1", "Space", "ArrowUp", "F5", "Numpad0".
    std::string key;

    bool operator==(const Shortcut&) const = default;
};

enum class KeyState : std::uint8_t { Pressed, Released };

using ShortcutHandler = std::function<void(const Shortcut&, KeyState)>;

class Shortcuts {
public:
    virtual ~Shortcuts() = default;
    // Grabs the combination; registering one already held by us replaces its handler.
    virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut,
                                                               ShortcutHandler handler) = 0;
    virtual bool is_registered(const Shortcut& shortcut) const = 0;
    virtual std::expected<void, std::string> unregister(const Shortcut& shortcut) = 0;
};

// Reads an accelerator text ("Cmd+Shift+Space", "ctrl + f5", "space"): modifiers first, one
// key last, "+" between, case and spaces around parts ignored. On Linux "Cmd", "Command" and
// "Super" are the Super key and "CmdOrCtrl" and its spellings are Control. The error says
// what is wrong, in English.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

// The X keysym name of a key code name ("Space" → "space"); empty for a name we do not know.
std::string_view keysym_name(std::string_view key);

// "Shift+Super+Space": for messages.
std::string describe(const Shortcut& shortcut);

}  // namespace platform
