/*
 * Runs a recording from device to WAV through one slot. start chooses a device, opens a stream
 * whose callback fills a shared SampleBuffer, and stores both in the slot; stop takes them out,
 * closes the stream and converts the samples. slot_mutex_ guards only the slot, so streams are
 * opened and closed without holding it, while the samples have a mutex of their own.
 */
#include "recorder/recorder.h"

#include <utility>

#include "log.h"
#include "platform/app.h"
#include "recorder/capture.h"
#include "recorder/device_choice.h"
#include "recorder/recording_wav.h"
#include "recorder/sample_format.h"
#include "util/text.h"

namespace recorder {
namespace {

constexpr std::string_view kTarget = "wendrix_lib::recorder";

}  // namespace

std::expected<std::unique_ptr<platform::AudioStream>, std::string> build_input_stream(
    platform::Audio& audio, const platform::AudioDevice& device,
    const platform::AudioStreamConfig& config, std::shared_ptr<SampleBuffer> samples,
    std::uint16_t channels) {
    // Checked before opening, because capture_bytes ignores blocks in a refused format and the
    // recording would run but stay empty.
    const auto format = parse_sample_format(config.format);
    if (!format || !is_accepted(*format))
        return std::unexpected("sample format " + config.format + " is not supported");
    // The callback shares ownership of the buffer, so the samples stay valid for as long as the
    // stream keeps the callback.
    auto on_data = [samples = std::move(samples), format = *format,
                    channels](std::span<const std::byte> block) {
        capture_bytes(*samples, format, block, channels);
    };
    auto on_error = [](const std::string& error) {
        logging::error(kTarget, "[recorder] stream error: {}", error);
    };
    return audio.open_input(device, config, std::move(on_data), std::move(on_error));
}

std::expected<void, RecorderError> Recorder::start(platform::App& app,
                                                   std::string_view device_name) {
    // This check only spares opening a device. Its lock is released on return, so the slot is
    // tested again before the recording is stored.
    if (is_recording()) return {};
    auto choice = choose_device(app.audio(), util::trim(device_name));
    if (!choice) return std::unexpected(choice.error());

    const std::uint16_t channels = choice->config.channels == 0 ? 1 : choice->config.channels;
    auto samples = std::make_shared<SampleBuffer>();
    auto stream = build_input_stream(app.audio(), choice->device, choice->config, samples, channels);
    if (!stream) return std::unexpected(stream_error(stream.error()));
    if (auto started = (*stream)->start(); !started)
        return std::unexpected(stream_error(started.error()));

    // The clock is read after the stream has started, so the time spent opening the device doesn't
    // count as duration.
    ActiveRecording recording{std::move(*stream), std::chrono::steady_clock::now(),
                              std::move(samples), choice->config.rate};
    {
        std::lock_guard lock(slot_mutex_);
        if (!slot_) {
            slot_ = std::move(recording);
            logging::info(kTarget, "recording started: {} ch @ {} Hz", channels,
                          choice->config.rate);
            return {};
        }
    }
    // Another start stored its recording first; that one goes on and this stream is dropped
    // here, outside the slot lock.
    return {};
}

std::optional<StoppedRecording> Recorder::stop() {
    std::optional<ActiveRecording> taken;
    {
        std::lock_guard lock(slot_mutex_);
        // A plain move would leave the optional engaged, and is_recording would stay true; the
        // exchange empties the slot.
        taken = std::exchange(slot_, std::nullopt);
    }
    if (!taken) return std::nullopt;

    taken->stream.reset();  // no callback runs after this
    StoppedRecording out;
    out.duration = std::chrono::steady_clock::now() - taken->started;
    SampleChunks samples;
    {
        std::lock_guard lock(taken->samples->mutex);
        samples = std::exchange(taken->samples->samples, {});
    }
    // Counted at the capture rate: 3 seconds at 48000 Hz give 144000 here but 48000 samples in the
    // WAV.
    out.raw_samples = samples.size();
    out.capture_rate = taken->capture_rate;
    out.wav = recording_wav(samples, taken->capture_rate);
    return out;
}

bool Recorder::is_recording() const {
    std::lock_guard lock(slot_mutex_);
    return slot_.has_value();
}

}  // namespace recorder
