/*
 * Turns the audio layer's devices into the entries of the settings page. input_devices reads the
 * default device's name first, then walks the full list, skipping outputs and devices without a
 * name, and list_input_devices converts each entry to JSON in the same order.
 */
#include "recorder/device_list.h"

#include <algorithm>

#include "platform/app.h"
#include "recorder/best_config.h"

namespace recorder {

nlohmann::ordered_json to_json(const InputDeviceInfo& info) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["name"] = info.name;
    out["isDefault"] = info.is_default;
    out["formats"] = info.formats;
    return out;
}

std::vector<InputDeviceInfo> input_devices(platform::Audio& audio) {
    std::string default_name;
    if (auto fallback = audio.default_input_device())
        default_name = device_name(*fallback).value_or("");
    auto devices = audio.devices();
    if (!devices) return {};

    std::vector<InputDeviceInfo> out;
    for (const platform::AudioDevice& device : *devices) {
        if (!device.input) continue;
        auto name = device_name(device);
        if (!name) continue;
        InputDeviceInfo info;
        info.name = std::move(*name);
        // Compared by name, not by id, so several devices sharing the default's name are all
        // marked.
        info.is_default = info.name == default_name;
        if (device.configs) {
            for (const platform::AudioConfigRange& range : *device.configs)
                info.formats.push_back(range.format);
            // unique drops only neighbouring repeats, so the sort must come first: i16, f32, i16
            // becomes f32, i16, i16 and ends as f32, i16.
            std::ranges::sort(info.formats);
            const auto dup = std::ranges::unique(info.formats);
            info.formats.erase(dup.begin(), dup.end());
        }
        out.push_back(std::move(info));
    }
    return out;
}

nlohmann::ordered_json list_input_devices(platform::App& app) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const InputDeviceInfo& info : input_devices(app.audio())) out.push_back(to_json(info));
    return out;
}

}  // namespace recorder
