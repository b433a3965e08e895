#pragma once
// The strict WAV reader of the offline recogniser: at least 44 bytes, PCM format 1, and a
// non-conforming "fmt " chunk is refused as soon as it is met.
#include <expected>
#include <span>

#include "asr/error.h"
#include "asr/wav_reader.h"

namespace asr {

std::expected<Pcm16, AsrError> parse_wav_strict(std::span<const std::uint8_t> wav);

}  // namespace asr
