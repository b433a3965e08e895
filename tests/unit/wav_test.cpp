/*
 * Pins the exact bytes of the mono 16-bit WAV images the encoder returns, from header alone to
 * sample order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recorder/wav.h"

namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t off) {
    // The top byte is widened first because shifting a promoted int by 24 could reach its sign
    // bit.
    return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (std::uint32_t(b[off + 3]) << 24);
}

TEST(WavImage, EmptyRecordingIsBareHeader) {
    const auto wav = recorder::encode_wav_i16({}, 16000);
    const std::vector<std::uint8_t> want = {
        'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0,
        2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    EXPECT_EQ(wav, want);
}

TEST(WavImage, ConnectionTestSilenceSizes) {
    const std::vector<std::int16_t> silence(1600, 0);
    const auto wav = recorder::encode_wav_i16(silence, 16000);
    // 44 header bytes plus 1600 * 2; ASSERT stops the test before the unchecked reads below.
    ASSERT_EQ(wav.size(), 3244u);
    // The RIFF size leaves out its first 8 bytes: 3244 - 8.
    EXPECT_EQ(u32_at(wav, 4), 3236u);
    EXPECT_EQ(u32_at(wav, 28), 32000u);
    EXPECT_EQ(u32_at(wav, 40), 3200u);
}

TEST(WavImage, SamplesAreLittleEndianTwosComplement) {
    // -2 is stored as 0xFFFE, so 0xFE comes first.
    const std::vector<std::int16_t> s = {-2, 0x1234};
    const auto wav = recorder::encode_wav_i16(s, 8000);
    ASSERT_EQ(wav.size(), 48u);
    EXPECT_EQ(wav[44], 0xFE);
    EXPECT_EQ(wav[45], 0xFF);
    EXPECT_EQ(wav[46], 0x34);
    EXPECT_EQ(wav[47], 0x12);
    EXPECT_EQ(u32_at(wav, 24), 8000u);
}

}  // namespace
