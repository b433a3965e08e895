#pragma once
// Keyboard text synthesis: typing a Unicode string into the focused application.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // Types the whole text, "\n" as Return and "\t" as Tab; keys the user still holds do not
    // combine with it. Blocking.
    virtual std::expected<void, std::string> type(std::string_view utf8) = 0;
};

class KeyboardService {
public:
    virtual ~KeyboardService() = default;
    // A synthesizer with its default settings, released with the pointer. Any thread.
    virtual std::expected<std::unique_ptr<Keyboard>, std::string> create() = 0;
};

}  // namespace platform
