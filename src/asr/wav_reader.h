#pragma once
// The lenient WAV reader: walks the RIFF chunks, wants 16-bit mono PCM.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "asr/error.h"

namespace asr {

struct Pcm16 {
    std::vector<std::int16_t> samples;
    std::uint32_t sample_rate = 0;
};

// Errors are BadResponse with one of the WAV hints.
std::expected<Pcm16, AsrError> parse_wav_pcm16(std::span<const std::uint8_t> wav);

}  // namespace asr
