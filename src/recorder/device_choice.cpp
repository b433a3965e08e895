/*
 * Finds the device a recording opens on, paired with the configuration best_config gives for it. A
 * named request searches only the full list and ends in an error when no match works; an unnamed
 * one gathers candidates with the default device in front and takes the first usable one. Either
 * way the chosen device is moved out of its list into the result.
 */
#include "recorder/device_choice.h"

#include <algorithm>
#include <vector>

#include "recorder/best_config.h"

namespace recorder {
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
            // A match without a usable configuration doesn't end the search, since a later device
            // may carry the same name.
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
            // The list can hold the default device again; comparing ids keeps it from being tried
            // twice.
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
