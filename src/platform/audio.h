#pragma once
// Audio capture: the input devices the sound server knows and capture streams on them.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// One supported input configuration range of a device.
struct AudioConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;
    // "i8", "i16", "i24", "i32", "i64", "u8", "u16", "u24", "u32", "u64", "f32", "f64";
    // 24-bit formats travel in 32-bit words.
    std::string format;
};

// A configuration to open a stream with.
struct AudioStreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::string format;
};

struct AudioDevice {
    // Tells two entries of the same device apart (the server's own name for it).
    std::string id;
    // What users see; none when the device cannot be described.
    std::optional<std::string> name;
    bool input = true;
    bool is_default = false;
    // In the server's order; an error when they cannot be read.
    std::expected<std::vector<AudioConfigRange>, std::string> configs;
};

// Interleaved samples in the stream's format, native byte order, whole samples.
using AudioDataCallback = std::function<void(std::span<const std::byte> block)>;
// A failure of a running stream, in the server's words.
using AudioErrorCallback = std::function<void(const std::string& error)>;

// An open capture stream. Destroying it stops the capture and releases the device; once the
// destructor has returned no callback runs any more.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    // Starts delivering blocks to the data callback.
    virtual std::expected<void, std::string> start() = 0;
};

// Error texts carry the words "permission denied", "busy", "not found" or "not available"
// where the failure is one of those, so callers can tell the user what to do.
class Audio {
public:
    virtual ~Audio() = default;
    // The system's default input device; none when there is none or it cannot be read.
    virtual std::optional<AudioDevice> default_input_device() = 0;
    // Every device, in the server's order.
    virtual std::expected<std::vector<AudioDevice>, std::string> devices() = 0;
    // Opens a stream on `device` that delivers nothing until started. The callbacks run on the
    // stream's own thread.
    virtual std::expected<std::unique_ptr<AudioStream>, std::string> open_input(
        const AudioDevice& device, const AudioStreamConfig& config, AudioDataCallback on_data,
        AudioErrorCallback on_error) = 0;
};

}  // namespace platform
