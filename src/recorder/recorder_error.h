#pragma once
// Why a recording could not start.
#include <cstdint>
#include <string>

namespace recorder {

struct RecorderError {
    enum class Kind : std::uint8_t {
        NoDevice = 0,      // no input device at all
        DeviceGone = 1,    // detail: the configured device name, which is not present
        Stream = 2,        // detail: the audio layer's message, or "state poisoned"
        SampleFormat = 3,  // detail: the configured device name, or kNoUsableDevice
    };
    Kind kind = Kind::NoDevice;
    std::string detail;

    bool operator==(const RecorderError&) const = default;
};

inline constexpr const char* kNoUsableDevice = "no PCM/float-capable input device";

RecorderError no_device();
RecorderError device_gone(std::string name);
RecorderError stream_error(std::string detail);
RecorderError sample_format_error(std::string detail);

// The text for log lines, in the current interface language.
std::string display_text(const RecorderError& error);

}  // namespace recorder
