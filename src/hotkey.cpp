#include "hotkey.h"

namespace hotkey {

// Seam until the global hotkey service lands: see hotkey.h.
std::expected<void, std::string> parse_hotkey(const std::string&) { return {}; }

std::expected<void, std::string> apply_hotkey(platform::App&, const std::string&) { return {}; }

std::pair<std::optional<std::string>, std::optional<std::string>> startup_hotkey(
    const std::string& saved, const std::string& fallback) {
    if (parse_hotkey(saved)) return {saved, std::nullopt};
    if (parse_hotkey(fallback)) return {fallback, std::nullopt};
    return {std::nullopt, std::nullopt};
}

}  // namespace hotkey
