#pragma once
// The WAV image every recording travels in: canonical 44-byte header, PCM 16-bit mono.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace recorder {

// The 44-byte header of an image holding `sample_count` samples.
std::array<std::uint8_t, 44> wav_header_i16(std::size_t sample_count, std::uint32_t sample_rate);

std::vector<std::uint8_t> encode_wav_i16(std::span<const std::int16_t> samples,
                                         std::uint32_t sample_rate);

}  // namespace recorder
