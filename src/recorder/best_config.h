#pragma once
// What the recorder asks of one device: its name and the configuration to capture with.
#include <optional>
#include <string>

#include "platform/audio.h"

namespace recorder {

// The device's name as users see and configure it; none when it cannot be described.
std::optional<std::string> device_name(const platform::AudioDevice& device);

// Mono at 16 kHz when the device offers it, else any channel count at 16 kHz, else the first
// accepted range at its highest rate; none when no range is accepted or they cannot be read.
std::optional<platform::AudioStreamConfig> best_config(const platform::AudioDevice& device);

}  // namespace recorder
