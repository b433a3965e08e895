#pragma once
// What both WAV readers share: little-endian fields and the refusal with a hint.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "asr/error.h"

namespace asr::wav_bytes {

inline std::uint32_t u32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::unexpected<AsrError> fail(std::string_view hint) {
    return std::unexpected(AsrError::bad_response(std::string(hint)));
}

}  // namespace asr::wav_bytes
