#pragma once
// Keyboard text synthesis: typing a Unicode string into the focused application.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Why typing stopped, and how far it got: the text's first `typed` code points reached the
// window it went to (a key on its way when the focus left may have gone elsewhere: not counted).
struct TypeError {
    std::string message;
    std::size_t typed = 0;
};

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // Types the whole text, "\n" as Return and "\t" as Tab, into the window that has the focus
    // when it starts, and only there. It waits while the user holds keys, so none of them
    // combines with it. Blocking.
    virtual std::expected<void, TypeError> type(std::string_view utf8) = 0;
};

class KeyboardService {
public:
    virtual ~KeyboardService() = default;
    // A synthesizer with its default settings, released with the pointer. Any thread.
    virtual std::expected<std::unique_ptr<Keyboard>, std::string> create() = 0;
    // Once the desktop shell is up: the service may look at the keyboard in the background
    // (and put back what an earlier process left changed). Main thread.
    virtual void start() {}
    // For the end of the process: typing stops between two keys and the keyboard is put back
    // as it was (keymap, layout group, Caps Lock) within a few milliseconds. Nothing is typed
    // afterwards.
    virtual void stop() {}
};

}  // namespace platform
