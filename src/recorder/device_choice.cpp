#include "recorder/device_choice.h"

#include <algorithm>
#include <vector>

#include "recorder/best_config.h"

namespace recorder {
namespace {

// Unicode White_Space, as UTF-8.
constexpr std::string_view kWhiteSpace[] = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
    "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
    "\u202F", "\u205F", "\u3000",
};

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    // Each entry is a whole UTF-8 sequence, so a match at either end never splits a character.
    for (bool more = true; more;) {
        more = false;
        for (std::string_view ws : kWhiteSpace) {
            if (text.starts_with(ws)) {
                text.remove_prefix(ws.size());
                more = true;
            }
            if (text.ends_with(ws)) {
                text.remove_suffix(ws.size());
                more = true;
            }
        }
    }
    return text;
}

std::expected<DeviceChoice, RecorderError> choose_device(platform::Audio& audio,
                                                         std::string_view name) {
    if (!name.empty()) {
        auto devices = audio.devices();
        if (!devices) return std::unexpected(device_gone(std::string(name)));
        bool seen = false;
        for (platform::AudioDevice& device : *devices) {
            if (!device.input) continue;
            const auto own = device_name(device);
            if (!own || *own != name) continue;
            if (auto config = best_config(device)) return DeviceChoice{std::move(device), *config};
            seen = true;
        }
        if (seen) return std::unexpected(sample_format_error(std::string(name)));
        return std::unexpected(device_gone(std::string(name)));
    }

    std::vector<platform::AudioDevice> candidates;
    if (auto fallback = audio.default_input_device()) candidates.push_back(std::move(*fallback));
    if (auto devices = audio.devices()) {
        for (platform::AudioDevice& device : *devices) {
            if (!device.input) continue;
            const bool known = std::ranges::any_of(
                candidates, [&](const platform::AudioDevice& c) { return c.id == device.id; });
            if (!known) candidates.push_back(std::move(device));
        }
    }
    if (candidates.empty()) return std::unexpected(no_device());
    for (platform::AudioDevice& device : candidates)
        if (auto config = best_config(device)) return DeviceChoice{std::move(device), *config};
    return std::unexpected(sample_format_error(kNoUsableDevice));
}

}  // namespace recorder
