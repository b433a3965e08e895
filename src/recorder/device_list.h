#pragma once
// The microphones the settings page offers.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/audio.h"

namespace platform { class App; }

namespace recorder {

struct InputDeviceInfo {
    std::string name;                  // as `device_name` gives it, not trimmed
    bool is_default = false;           // the name equals the default device's name
    std::vector<std::string> formats;  // sorted in byte order, each once
};

nlohmann::ordered_json to_json(const InputDeviceInfo& info);

// The devices in the server's order; empty when the list cannot be read.
std::vector<InputDeviceInfo> input_devices(platform::Audio& audio);
// The same as a JSON array of {name, isDefault, formats}.
nlohmann::ordered_json list_input_devices(platform::App& app);

}  // namespace recorder
