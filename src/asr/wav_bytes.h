#pragma once
// What both WAV readers share: little-endian fields, the refusal with a hint, and the
// samples of a 16-bit data chunk.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "asr/error.h"
#include "asr/wav_reader.h"

namespace asr::wav_bytes {

inline std::uint32_t u32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::unexpected<AsrError> fail(std::string_view hint) {
    return std::unexpected(AsrError::bad_response(std::string(hint)));
}

// The little-endian 16-bit samples of bytes [begin, end) of `d`; an odd last byte is left out.
inline Pcm16 pcm16(const std::uint8_t* d, std::size_t begin, std::size_t end, std::uint32_t rate) {
    Pcm16 out;
    out.sample_rate = rate;
    const std::size_t count = (end - begin) / 2;
    out.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) out.samples[i] = static_cast<std::int16_t>(u16(d + begin + 2 * i));
    return out;
}

}  // namespace asr::wav_bytes
