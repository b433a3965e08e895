#pragma once
// The WAV image every recording travels in: canonical 44-byte header, PCM 16-bit mono.
#include <cstdint>
#include <span>
#include <vector>

namespace recorder {

std::vector<std::uint8_t> encode_wav_i16(std::span<const std::int16_t> samples,
                                         std::uint32_t sample_rate);

}  // namespace recorder
