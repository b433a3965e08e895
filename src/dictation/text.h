#pragma once
// What a dictation does with a recognised text before it is logged, counted or typed.
#include <cstdint>
#include <string>
#include <string_view>

namespace dictation {

struct Counts {
    std::uint64_t chars = 0;  // Unicode scalar values
    std::uint64_t words = 0;  // runs of characters that are not white space
};

Counts count(std::string_view text);

// For a log line: control characters written as escapes ("\n", "\u{1b}"), so a recognised
// text can never start a line of its own.
std::string log_safe(std::string_view text);

// For typing: control characters other than line feed and tab removed, so a server's reply
// cannot press Escape or Backspace in the focused application.
std::string typable(std::string_view text);

}  // namespace dictation
