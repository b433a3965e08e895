/*
 * Builds WAV images byte by byte, low byte first whatever the host's byte order. The put helpers
 * advance the caller's pointer, so the order of the calls is the layout of the header, and
 * encode_wav_i16 goes on with the samples right behind it.
 */
#include "recorder/wav.h"

#include <algorithm>
#include <cstring>

namespace recorder {
namespace {

void put_u32(std::uint8_t*& p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
    p += 4;
}

void put_u16(std::uint8_t*& p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p += 2;
}

// The array length of 5 counts the literal's closing zero, which is not copied.
void put_tag(std::uint8_t*& p, const char (&tag)[5]) {
    std::memcpy(p, tag, 4);
    p += 4;
}

}  // namespace

std::array<std::uint8_t, 44> wav_header_i16(std::size_t sample_count,
                                            std::uint32_t sample_rate) {
    // Sizes are 32-bit fields; they wrap exactly as the header format does.
    const auto data_size = static_cast<std::uint32_t>(sample_count * 2);
    std::array<std::uint8_t, 44> out{};
    std::uint8_t* p = out.data();
    put_tag(p, "RIFF");
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36, plus the data.
    put_u32(p, 36 + data_size);
    put_tag(p, "WAVE");
    put_tag(p, "fmt ");
    put_u32(p, 16);
    put_u16(p, 1);
    put_u16(p, 1);
    put_u32(p, sample_rate);
    // Bytes per second for one channel of two-byte samples: 16000 Hz gives 32000.
    put_u32(p, sample_rate * 2);
    put_u16(p, 2);
    put_u16(p, 16);
    put_tag(p, "data");
    put_u32(p, data_size);
    return out;
}

std::vector<std::uint8_t> encode_wav_i16(std::span<const std::int16_t> samples,
                                         std::uint32_t sample_rate) {
    const auto header = wav_header_i16(samples.size(), sample_rate);
    std::vector<std::uint8_t> out(44 + samples.size() * 2);
    std::uint8_t* p = std::copy(header.begin(), header.end(), out.data());
    // The cast keeps the bit pattern: -2 becomes 0xFFFE and is stored as FE FF.
    for (std::int16_t s : samples) put_u16(p, static_cast<std::uint16_t>(s));
    return out;
}

}  // namespace recorder
