/*
 * Checks which stream configuration is picked from the ranges that a device offers. Each row
 * builds a fake device, runs the choice and compares the outcome as text. The order of the ranges
 * matters, since an earlier range wins among equals.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "recorder/best_config.h"
#include "support/fake_audio.h"

namespace {

using platform::AudioConfigRange;
using platform::AudioStreamConfig;

// Gives text such as "1 ch @ 16000 i16", so that a failed row prints readable values and a missing
// configuration compares like any other.
std::string show(const std::optional<AudioStreamConfig>& c) {
    if (!c) return "none";
    return std::to_string(c->channels) + " ch @ " + std::to_string(c->rate) + " " + c->format;
}

TEST(BestConfig, Table) {
    struct Row {
        std::string label;
        std::vector<AudioConfigRange> ranges;
        std::optional<AudioStreamConfig> want;
    };
    // Refused formats are left out first. Then comes a mono range holding 16000, then any range
    // holding it, then the first one left at its top rate. In the third row u64 is refused, so
    // stereo f32 wins at 48000 although a mono range follows.
    const std::vector<Row> rows = {
        {"mono 16 kHz wins over an earlier stereo one",
         {{2, 8000, 48000, "f32"}, {1, 8000, 48000, "i16"}},
         AudioStreamConfig{1, 16000, "i16"}},
        {"any channel count at 16 kHz before the first range",
         {{2, 44100, 48000, "f32"}, {2, 8000, 16000, "i16"}},
         AudioStreamConfig{2, 16000, "i16"}},
        {"no range holds 16 kHz: first accepted at its highest rate",
         {{1, 8000, 8000, "u64"}, {2, 44100, 48000, "f32"}, {1, 8000, 11025, "i16"}},
         AudioStreamConfig{2, 48000, "f32"}},
        {"bounds are inclusive", {{1, 16000, 16000, "u8"}}, AudioStreamConfig{1, 16000, "u8"}},
        {"a second mono range may be the any-16k one",
         {{1, 8000, 16000, "i24"}, {1, 16000, 48000, "f32"}},
         AudioStreamConfig{1, 16000, "i24"}},
        {"refused formats skipped", {{1, 8000, 48000, "i64"}, {2, 8000, 48000, "i32"}},
         AudioStreamConfig{2, 16000, "i32"}},
        {"only refused formats", {{1, 8000, 48000, "i64"}, {1, 8000, 48000, "u32"}, {1, 8000, 48000, "u64"}},
         std::nullopt},
        {"a name outside the table is refused", {{1, 8000, 48000, "s16be"}}, std::nullopt},
        {"no ranges", {}, std::nullopt},
    };
    for (const Row& r : rows) {
        const auto device = testing_support::audio_device("id", "Mic", r.ranges);
        EXPECT_EQ(show(recorder::best_config(device)), show(r.want)) << r.label;
    }
}

TEST(BestConfig, UnreadableConfigurationsGiveNone) {
    auto device = testing_support::audio_device("id", "Mic", {});
    // Here the list itself is an error rather than empty; the result is still none.
    device.configs = std::unexpected("device unplugged");
    EXPECT_FALSE(recorder::best_config(device));
}

}  // namespace
