/*
 * Chooses how to capture from a device by walking its ranges once and noting the first match in
 * each of three classes. The preferred class that was filled wins after the walk, so the order of
 * the ranges matters only within a class.
 */
#include "recorder/best_config.h"

#include "recorder/recording_wav.h"
#include "recorder/sample_format.h"

namespace recorder {

std::optional<std::string> device_name(const platform::AudioDevice& device) { return device.name; }

std::optional<platform::AudioStreamConfig> best_config(const platform::AudioDevice& device) {
    if (!device.configs) return std::nullopt;
    std::optional<platform::AudioStreamConfig> first, mono_16k, any_16k;
    for (const platform::AudioConfigRange& range : *device.configs) {
        if (!is_accepted_format(range.format)) continue;
        // Noted before the 16 kHz test, so that a fallback exists: a single stereo range of 44100
        // to 48000 Hz gives two channels at 48000.
        if (!first) first = platform::AudioStreamConfig{range.channels, range.max_rate, range.format};
        const bool has_16k = range.min_rate <= kWavRate && range.max_rate >= kWavRate;
        if (!has_16k) continue;
        if (!mono_16k && range.channels == 1) {
            mono_16k = platform::AudioStreamConfig{1, kWavRate, range.format};
        } else if (!any_16k) {
            any_16k = platform::AudioStreamConfig{range.channels, kWavRate, range.format};
        }
    }
    if (mono_16k) return mono_16k;
    if (any_16k) return any_16k;
    return first;
}

}  // namespace recorder
