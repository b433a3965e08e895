#pragma once
// Text insertion: the recognised text typed into the focused application.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform { class App; }

namespace typer {

struct InsertError {
    std::string message;     // localised
    std::size_t typed = 0;   // the text's leading code points that were typed before it stopped
    // What went wrong, for a text that says "failed to insert" itself: the message without its
    // own "failed to type" (the keyboard's error), else the message.
    std::string cause;
};

// Waits `delay_ms`, checks that input may be synthesised and types the whole text; an error
// comes back as a localised text. A blank text returns at once. Blocking: never on the main
// thread.
std::expected<void, InsertError> insert_text(platform::App& app, std::string_view text, std::uint64_t delay_ms);

// The wait for a delay setting, saturated at the largest the clock can hold.
std::chrono::milliseconds delay_duration(std::uint64_t delay_ms);

}  // namespace typer
