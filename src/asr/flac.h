#pragma once
// 16-bit mono PCM to one FLAC stream in memory.
#include <cstdint>
#include <span>
#include <vector>

namespace asr {

// "fLaC", STREAMINFO (the MD5 signature filled in) and frames of 4096 samples, the last
// one holding the rest. Empty on any failure of the encoder.
std::vector<std::uint8_t> encode_pcm_to_flac(std::span<const std::int16_t> samples, std::uint32_t sample_rate);

}  // namespace asr
