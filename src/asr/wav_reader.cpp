/*
 * Walks the chunks once, noting the format fields and the bounds of the data, and judges them only
 * after the walk. The two chunks may therefore come in either order, and a later one replaces an
 * earlier one. Samples are copied out last.
 */
#include "asr/wav_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "asr/wav_bytes.h"

namespace asr {
namespace {

using wav_bytes::fail;
using wav_bytes::pcm16;
using wav_bytes::u16;
using wav_bytes::u32;

struct Format {
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t bits;
};

}  // namespace

std::expected<Pcm16, AsrError> parse_wav_pcm16(std::span<const std::uint8_t> wav) {
    const std::size_t n = wav.size();
    const std::uint8_t* d = wav.data();
    if (n < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0) return fail(kHintWavHeader);
    // 20 bytes are the 12-byte header plus one 8-byte chunk header.
    if (n < 20) return fail(kHintWavFmtChunk);

    std::optional<Format> fmt;
    std::optional<std::pair<std::size_t, std::size_t>> data;  // body start, end
    std::size_t pos = 12;
    while (pos + 8 <= n) {
        const std::uint8_t* id = d + pos;
        const std::uint64_t size = u32(d + pos + 4);
        const std::size_t body = pos + 8;
        // A declared size past the end is cut to the bytes present: body 44, size 1000 and n 144
        // give end 144, or 50 samples.
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(body + size, n));
        if (std::memcmp(id, "data", 4) == 0) {
            data = std::pair{body, end};
        } else if (std::memcmp(id, "fmt ", 4) == 0 && size >= 16) {
            // A format chunk cut off before its 16th byte cannot be read.
            if (end - body < 16) return fail(kHintWavFmtChunk);
            fmt = Format{u16(d + body + 2), u32(d + body + 4), u16(d + body + 14)};
        }
        // Chunks are padded to even length: body 44 and size 5 put the next one at 50.
        pos = body + size + (size & 1);
    }
    if (!fmt) return fail(kHintWavFmtChunk);
    if (fmt->bits != 16 || fmt->channels != 1) return fail(kHintWavPcm16Mono);
    if (!data) return fail(kHintWavDataChunk);

    return pcm16(d, data->first, data->second, fmt->rate);
}

}  // namespace asr
