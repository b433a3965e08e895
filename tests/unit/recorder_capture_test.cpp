/*
 * Checks how blocks of audio in many sample formats become mono 16-bit samples in a shared buffer.
 * Most rows of the table go through two entries, raw bytes with a format tag and a typed span, and
 * both must give the same samples. Further tests cover appending, a buffer that is locked,
 * incomplete samples and the chunked storage that holds the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "recorder/capture.h"
#include "support/fake_audio.h"

namespace {

using recorder::SampleBuffer;
using recorder::SampleFormat;
using testing_support::sample_bytes;
using Samples = std::vector<std::int16_t>;

struct Row {
    std::string label;
    SampleFormat format;
    std::vector<std::byte> block;                          // as a stream delivers it
    std::function<void(SampleBuffer&)> typed;              // the same through the typed overload
    std::uint16_t channels;
    Samples want;
};

// Makes both forms of one block, so the bytes and the typed call cannot drift apart. T must be the
// sample type that belongs to format, as nothing here checks the pair.
template <class T>
Row row(std::string label, SampleFormat format, std::vector<T> block, std::uint16_t channels,
        Samples want) {
    // Captures the block by copy, because the closure is kept in the row and runs after this
    // function has returned.
    auto typed = [block, channels](SampleBuffer& b) {
        recorder::capture_into(b, std::span<const T>(block), channels);
    };
    return {std::move(label), format, sample_bytes(block), typed, channels, std::move(want)};
}

using recorder::I24;
using recorder::U24;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A sample is scaled to the range -1 to 1, the channels of a frame are averaged, and the result is
// multiplied by 32767 and cut towards zero. For i16, 16384 / 32768 is 0.5 and gives 16383.5,
// stored as 16383. The largest i32 rounds to 1.0 in single precision and gives 32767, while the
// largest i16 stays just below and gives 32766.
TEST(CaptureInto, ConvertsEveryFormatAndMixes) {
    // In the stereo row (0.5 + 0.25) / 2 is 0.375, which gives 12287; the lone last sample 0.125
    // is divided by 1, not 2, and gives 4095. For the 24-bit types only the low three bytes count:
    // 0x7F400000 is read as 0x400000, which is 0.5.
    const std::vector<Row> rows = {
        row<std::int8_t>("i8 full scale", SampleFormat::I8, {-128, 127, 0}, 1, {-32767, 32511, 0}),
        row<std::int16_t>("i16 -32768 is -32767, 16384 truncates", SampleFormat::I16,
                          {-32768, 16384, 32767, -1}, 1, {-32767, 16383, 32766, 0}),
        row<I24>("i24", SampleFormat::I24, {{-8388608}, {8388607}, {4194304}}, 1,
                 {-32767, 32766, 16383}),
        row<I24>("i24 top byte ignored", SampleFormat::I24,
                 {{0x00800000}, {static_cast<std::int32_t>(0x7F400000)}}, 1, {-32767, 16383}),
        row<std::int32_t>("i32 max rounds to 1.0", SampleFormat::I32,
                          {2147483647, -2147483647 - 1, 1073741824}, 1, {32767, -32767, 16383}),
        row<std::uint8_t>("u8 offset", SampleFormat::U8, {128, 0, 255}, 1, {0, -32767, 32511}),
        row<std::uint16_t>("u16 offset", SampleFormat::U16, {32768, 0, 65535}, 1, {0, -32767, 32766}),
        row<U24>("u24 offset", SampleFormat::U24, {{8388608}, {0}, {0xFF800000u}}, 1, {0, -32767, 0}),
        row<float>("f32 clamps, NaN is 0", SampleFormat::F32, {1.5f, -1.5f, kNaN, 0.5f, -0.5f, kInf},
                   1, {32767, -32767, 0, 16383, -16383, 32767}),
        row<double>("f64 rounds to single before scaling", SampleFormat::F64,
                    {0.99999999, 1e300, -0.25}, 1, {32767, 32767, -8191}),
        row<float>("stereo, short last frame over its own length", SampleFormat::F32,
                   {0.5f, 0.25f, -1.0f, -0.5f, 0.125f}, 2, {12287, -24575, 4095}),
        row<float>("inf and -inf mix to NaN, which is 0", SampleFormat::F32, {kInf, -kInf}, 2, {0}),
        row<std::int16_t>("three channels", SampleFormat::I16, {3000, 3000, 3003, 0, 0, 3}, 3,
                          {3000, 0}),
        row<std::int16_t>("0 channels count as 1", SampleFormat::I16, {16384, -16384}, 0,
                          {16383, -16383}),
        row<float>("empty block", SampleFormat::F32, {}, 2, {}),
    };
    for (const Row& r : rows) {
        // Capturing appends, so each run needs a buffer of its own.
        SampleBuffer raw;
        recorder::capture_bytes(raw, r.format, r.block, r.channels);
        EXPECT_EQ(raw.samples.to_vector(), r.want) << r.label;
        SampleBuffer typed;
        r.typed(typed);
        EXPECT_EQ(typed.samples.to_vector(), r.want) << r.label << " (typed)";
    }
}

TEST(CaptureInto, AppendsAfterWhatIsThere) {
    SampleBuffer b;
    recorder::capture_into(b, std::span<const std::int16_t>(Samples{100}), 1);
    recorder::capture_into(b, std::span<const std::int16_t>(Samples{200, 300}), 1);
    // 100 comes back as 99 because 100 / 32768 * 32767 is just under 100 and the fraction is cut.
    EXPECT_EQ(b.samples.to_vector(), (Samples{99, 199, 299}));
}

TEST(CaptureInto, BusyBufferDropsTheWholeBlock) {
    SampleBuffer b;
    recorder::capture_into(b, std::span<const std::int16_t>(Samples{100}), 1);
    {
        std::lock_guard held(b.mutex);
        recorder::capture_into(b, std::span<const std::int16_t>(Samples{200, 300}), 1);
    }
    // The block offered while the mutex was held is lost as a whole, not queued for later; only
    // the first sample remains.
    EXPECT_EQ(b.samples.to_vector(), (Samples{99}));
}

TEST(CaptureBytes, IgnoresPartialSamplesAndRefusedFormats) {
    SampleBuffer b;
    auto block = sample_bytes(Samples{16384});
    // Half of a second i16 sample. The whole sample before it must still be converted.
    block.push_back(std::byte{0x7F});
    recorder::capture_bytes(b, SampleFormat::I16, block, 1);
    recorder::capture_bytes(b, SampleFormat::I64, sample_bytes(std::vector<std::int64_t>{1}), 1);
    EXPECT_EQ(b.samples.to_vector(), (Samples{16383}));
}

TEST(SampleChunks, GrowsAcrossChunksWithoutLosingOrder) {
    recorder::SampleChunks chunks;
    // Five samples more than two full chunks, so the order is checked across two chunk borders.
    const std::size_t n = recorder::SampleChunks::kChunkSize * 2 + 5;
    // The remainder stays below 30000 and so fits in an int16_t, whose largest value is 32767.
    for (std::size_t i = 0; i < n; ++i) chunks.push_back(static_cast<std::int16_t>(i % 30000));
    ASSERT_EQ(chunks.size(), n);
    const Samples flat = chunks.to_vector();
    ASSERT_EQ(flat.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        // ASSERT stops at the first wrong index instead of reporting thousands of them.
        ASSERT_EQ(flat[i], static_cast<std::int16_t>(i % 30000)) << i;
        ASSERT_EQ(chunks[i], flat[i]) << i;
    }
}

}  // namespace
