#pragma once
// The one microphone recording that can run at a time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/audio.h"
#include "recorder/recorder_error.h"
#include "recorder/sample_buffer.h"

namespace platform { class App; }

namespace recorder {

struct StoppedRecording {
    std::vector<std::uint8_t> wav;  // 16 kHz mono 16-bit WAV image
    std::chrono::nanoseconds duration{0};
    std::uint64_t raw_samples = 0;  // mono samples captured, before resampling
    std::uint32_t capture_rate = 0;
};

struct ActiveRecording {
    std::unique_ptr<platform::AudioStream> stream;
    std::chrono::steady_clock::time_point started;
    std::shared_ptr<SampleBuffer> samples;
    std::uint32_t capture_rate = 0;
};

// Opens a stream whose blocks go to `capture_into` for the configuration's format, mixed over
// `channels`, and whose errors are logged.
std::expected<std::unique_ptr<platform::AudioStream>, std::string> build_input_stream(
    platform::Audio& audio, const platform::AudioDevice& device,
    const platform::AudioStreamConfig& config, std::shared_ptr<SampleBuffer> samples,
    std::uint16_t channels);

// Managed application state; idle when built.
class Recorder {
public:
    // Starts recording from the device named `device_name` (the `inputDevice` setting; empty
    // or white space means the system's choice). Does nothing while already recording.
    std::expected<void, RecorderError> start(platform::App& app, std::string_view device_name);
    // Ends the recording and gives it as a 16 kHz WAV image; none when nothing was recording.
    std::optional<StoppedRecording> stop();
    bool is_recording() const;

private:
    mutable std::mutex slot_mutex_;
    std::optional<ActiveRecording> slot_;
};

}  // namespace recorder
