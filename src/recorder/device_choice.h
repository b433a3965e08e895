#pragma once
// Which device, in which configuration, a recording starts on.
#include <expected>
#include <string>
#include <string_view>

#include "platform/audio.h"
#include "recorder/recorder_error.h"

namespace recorder {

struct DeviceChoice {
    platform::AudioDevice device;
    platform::AudioStreamConfig config;
};

// `name` (already trimmed) empty: the default device, then every other device in the server's
// order. Otherwise the first device of exactly that name with a usable configuration; there
// is no fall-back to the default device.
std::expected<DeviceChoice, RecorderError> choose_device(platform::Audio& audio,
                                                         std::string_view name);

}  // namespace recorder
