/*
 * Walks the chunks like the lenient reader but checks the format fields on the spot, so a bad "fmt
 * " chunk ends the parse before later chunks are seen. Only the rate and the data bounds are kept.
 * Both must be found before samples are copied.
 */
#include "asr/wav_strict.h"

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

}  // namespace

std::expected<Pcm16, AsrError> parse_wav_strict(std::span<const std::uint8_t> wav) {
    const std::size_t n = wav.size();
    const std::uint8_t* d = wav.data();
    if (n < 44 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0) return fail(kHintWavHeader);

    std::optional<std::uint32_t> rate;
    std::optional<std::pair<std::size_t, std::size_t>> data;  // body start, end
    std::size_t pos = 12;
    while (pos + 8 <= n) {
        const std::uint64_t size = u32(d + pos + 4);
        const std::size_t body = pos + 8;
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(body + size, n));
        if (std::memcmp(d + pos, "fmt ", 4) == 0 && size >= 16) {
            // Declared whole but cut off by the end of the data: nothing to read it from.
            if (end - body < 16) return fail(kHintWavFmtChunk);
            // Offsets 0, 2 and 14 hold the format code, the channel count and the bits per sample.
            if (u16(d + body) != 1 || u16(d + body + 2) != 1 || u16(d + body + 14) != 16) return fail(kHintWavPcm16Mono);
            rate = u32(d + body + 4);
        } else if (std::memcmp(d + pos, "data", 4) == 0) {
            data = std::pair{body, end};
        }
        // Compared with n in 64 bits before narrowing to size_t.
        const std::uint64_t next = body + size + (size & 1);
        // The current chunk is already recorded, so a data chunk running past the end still
        // counts, as does an odd one whose pad byte is absent.
        if (next > n) break;
        pos = static_cast<std::size_t>(next);
    }
    if (!rate) return fail(kHintWavFmtChunk);
    if (!data) return fail(kHintWavDataChunk);

    return pcm16(d, data->first, data->second, *rate);
}

}  // namespace asr
