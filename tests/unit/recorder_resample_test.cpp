/*
 * Holds the linear resampler and the WAV image of a recording to exact results. A table fixes the
 * edge cases, and reference_resample works out each output sample the plain way for comparison
 * over many rates. The RecordingWav tests put the same samples into SampleChunks and a flat
 * vector, then require recording_wav on the chunks to give the bytes of resampling and encoding
 * the vector.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "recorder/recording_wav.h"
#include "recorder/resample.h"
#include "recorder/sample_buffer.h"
#include "recorder/wav.h"

namespace {

using Samples = std::vector<std::int16_t>;

TEST(ResampleLinear, Table) {
    struct Row {
        std::string label;
        Samples source;
        std::uint32_t from, to;
        Samples want;
    };
    // In the row of extremes, the exact value of output 2 is (2 * 32767 - 32768) / 3 = 10922, but
    // double rounding lands just below it and the cast truncates to 10921. In the fractional row,
    // output 1 sits at position 1.5, halfway between 1000 and 2000.
    const std::vector<Row> rows = {
        {"upsampling interpolates", {0, 100}, 8000, 16000, {0, 50, 100, 100}},
        {"halves truncate toward zero", {0, -3}, 8000, 16000, {0, -1, -3, -3}},
        {"one sample repeats", {7}, 8000, 16000, {7, 7}},
        {"length floors", {1, 2, 3, 4, 5}, 44100, 16000, {1}},
        {"fractional ratio", {0, 1000, 2000}, 3, 2, {0, 1500}},
        {"extremes stay in range", {-32768, 32767}, 1, 3, {-32768, -10923, 10921, 32767, 32767, 32767}},
        {"equal rates copy", {5, -5, 9}, 16000, 16000, {5, -5, 9}},
        {"source rate 0", {1, 2, 3}, 0, 16000, {}},
        {"target rate 0", {1, 2, 3}, 16000, 0, {}},
        {"empty source", {}, 8000, 16000, {}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(recorder::resample_linear(r.source, r.from, r.to), r.want) << r.label;
}

TEST(ResampleLinear, IntegerDecimationTakesEveryThirdSample) {
    Samples source(48000);
    // The product passes the 16-bit range and wraps, but neighbouring samples still differ, so
    // picking a wrong index shows.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::int16_t>(i * 7);
    const Samples out = recorder::resample_linear(source, 48000, 16000);
    ASSERT_EQ(out.size(), 16000u);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], source[3 * i]) << i;
}

// The arithmetic exactly as written out, one sample at a time, to hold the shortcuts to.
Samples reference_resample(const Samples& source, std::uint32_t from, std::uint32_t to) {
    if (from == 0 || to == 0 || source.empty()) return {};
    if (from == to) return source;
    const double ratio = static_cast<double>(from) / static_cast<double>(to);
    const std::uint64_t last = source.size() - 1;
    // Multiplying before dividing in 64 bits keeps the floor exact: 5 samples from 44100 to 16000
    // give 80000 / 44100 = 1.
    Samples out(static_cast<std::uint64_t>(source.size()) * to / from);
    for (std::uint64_t i = 0; i < out.size(); ++i) {
        const double pos = static_cast<double>(i) * ratio;
        const auto k = static_cast<std::uint64_t>(pos);
        // Both neighbours are held at the last sample, so positions past the end repeat it: {0,
        // 100} doubled has output 3 at position 1.5 and gives 100.
        const std::int16_t a = source[std::min(k, last)];
        const std::int16_t b = source[std::min(k + 1, last)];
        const double t = pos - static_cast<double>(k);
        // Converting an out-of-range double to a 16-bit integer is undefined, so the value is
        // clamped before the cast.
        const double v = std::clamp(b * t + (1 - t) * a, -32768.0, 32767.0);
        out[i] = static_cast<std::int16_t>(v);
    }
    return out;
}

TEST(ResampleLinear, MatchesTheArithmeticForEveryKindOfRate) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    // The odd length makes the output length round down at some rates: 20011 samples from 16000 to
    // 8000 give 10005.
    Samples source(20011);
    for (auto& s : source) s = static_cast<std::int16_t>(sample(rng));
    for (std::uint32_t from : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 96000u, 12345u}) {
        EXPECT_EQ(recorder::resample_linear(source, from, 16000), reference_resample(source, from, 16000))
            << from;
        EXPECT_EQ(recorder::resample_linear(source, 16000, from), reference_resample(source, 16000, from))
            << "to " << from;
    }
}

// The recording's WAV image is made straight from the sample chunks; it must be byte for byte
// what the two public steps give, across chunk boundaries and for every kind of rate.
TEST(RecordingWav, SameBytesAsResampleThenEncode) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, recorder::SampleChunks::kChunkSize,
                               recorder::SampleChunks::kChunkSize * 3 + 17}) {
        recorder::SampleChunks chunks;
        Samples flat;
        for (std::size_t i = 0; i < length; ++i) {
            const auto s = static_cast<std::int16_t>(sample(rng));
            chunks.push_back(s);
            flat.push_back(s);
        }
        ASSERT_EQ(chunks.to_vector(), flat);
        // Rate 0 resamples to nothing, so the expected image there is that of an empty recording,
        // whatever the length.
        for (std::uint32_t rate : {8000u, 11025u, 16000u, 22050u, 44100u, 48000u, 96000u, 0u}) {
            const auto want =
                recorder::encode_wav_i16(recorder::resample_linear(flat, rate, 16000), 16000);
            EXPECT_EQ(recorder::recording_wav(chunks, rate), want)
                << length << " samples at " << rate << " Hz";
        }
    }
}

// Long recordings are made in ranges side by side; the seams must not show.
TEST(RecordingWav, LongRecordingSameBytesAsOnePass) {
    recorder::SampleChunks chunks;
    Samples flat;
    for (std::size_t i = 0; i < 3'100'000; ++i) {
        // The shifted term changes the pattern between one stretch of 65536 samples and the next,
        // so ranges joined in the wrong order would not match.
        const auto s = static_cast<std::int16_t>((i * 7919) ^ (i >> 5));
        chunks.push_back(s);
        flat.push_back(s);
    }
    for (std::uint32_t rate : {16000u, 44100u, 48000u}) {
        const auto want =
            recorder::encode_wav_i16(reference_resample(flat, rate, 16000), 16000);
        EXPECT_TRUE(recorder::recording_wav(chunks, rate) == want) << rate;
    }
}

}  // namespace
