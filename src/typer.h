#pragma once
// Typing text into the focused application.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform { class App; }

namespace typer {

// Blocking: waits `delay_ms`, then types the whole text; an error is a localised text.
std::expected<void, std::string> insert_text(platform::App& app, std::string_view text, std::uint64_t delay_ms);

}  // namespace typer
