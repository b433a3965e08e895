#pragma once
// The push-to-talk hotkey as start-up and the save path see it.
//
// Seam: the global hotkey service lands with the dictation pipeline. Until then every text
// is accepted and nothing is registered; start-up and saving already call these in their
// final order.
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace platform { class App; }

namespace hotkey {

std::expected<void, std::string> parse_hotkey(const std::string& text);
std::expected<void, std::string> apply_hotkey(platform::App& app, const std::string& text);
// The text to register at start (or none) and a warning (or none).
std::pair<std::optional<std::string>, std::optional<std::string>> startup_hotkey(
    const std::string& saved, const std::string& fallback);

}  // namespace hotkey
