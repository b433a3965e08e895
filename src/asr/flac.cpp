#include "asr/flac.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace asr {
namespace {

constexpr unsigned kBlockSize = 4096;

// The encoder writes the stream front to back, then seeks back to STREAMINFO to fill in the
// totals and the MD5 signature: hence a buffer with a position.
struct Sink {
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
};

FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n, uint32_t,
                                        uint32_t, void* user) {
    auto* s = static_cast<Sink*>(user);
    if (s->pos + n > s->bytes.size()) s->bytes.resize(s->pos + n);
    std::memcpy(s->bytes.data() + s->pos, buffer, n);
    s->pos += n;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus on_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* user) {
    auto* s = static_cast<Sink*>(user);
    if (offset > s->bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    s->pos = static_cast<std::size_t>(offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus on_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* user) {
    *offset = static_cast<Sink*>(user)->pos;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct EncoderDeleter {
    void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

// libFLAC always adds a VORBIS_COMMENT block; the stream carries STREAMINFO alone.
bool drop_vorbis_comment(std::vector<std::uint8_t>& b) {
    struct Block { std::size_t pos, len; std::uint8_t type; };
    std::vector<Block> kept;
    std::size_t pos = 4;
    bool last = false;
    while (!last) {
        if (pos + 4 > b.size()) return false;
        const std::size_t len = 4 + ((b[pos + 1] << 16) | (b[pos + 2] << 8) | b[pos + 3]);
        const auto type = static_cast<std::uint8_t>(b[pos] & 0x7F);
        last = b[pos] & 0x80;
        if (type != FLAC__METADATA_TYPE_VORBIS_COMMENT) kept.push_back({pos, len, type});
        pos += len;
    }
    if (pos > b.size() || kept.empty()) return false;
    std::vector<std::uint8_t> out(b.begin(), b.begin() + 4);
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const std::size_t at = out.size();
        out.insert(out.end(), b.begin() + kept[k].pos, b.begin() + kept[k].pos + kept[k].len);
        out[at] = static_cast<std::uint8_t>(kept[k].type | (k + 1 == kept.size() ? 0x80 : 0));
    }
    out.insert(out.end(), b.begin() + pos, b.end());
    b = std::move(out);
    return true;
}

}  // namespace

std::vector<std::uint8_t> encode_pcm_to_flac(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
    std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> enc(FLAC__stream_encoder_new());
    if (!enc) return {};
    FLAC__StreamEncoder* e = enc.get();
    bool ok = FLAC__stream_encoder_set_channels(e, 1) && FLAC__stream_encoder_set_bits_per_sample(e, 16) &&
              FLAC__stream_encoder_set_sample_rate(e, sample_rate) &&
              FLAC__stream_encoder_set_compression_level(e, 5) && FLAC__stream_encoder_set_blocksize(e, kBlockSize) &&
              FLAC__stream_encoder_set_total_samples_estimate(e, samples.size());
    if (!ok) return {};

    Sink sink;
    if (FLAC__stream_encoder_init_stream(e, on_write, on_seek, on_tell, nullptr, &sink) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return {};

    std::vector<FLAC__int32> wide(std::min<std::size_t>(samples.size(), kBlockSize * 16));
    for (std::size_t i = 0; i < samples.size(); i += wide.size()) {
        const std::size_t n = std::min(wide.size(), samples.size() - i);
        std::copy_n(samples.begin() + i, n, wide.begin());
        if (!FLAC__stream_encoder_process_interleaved(e, wide.data(), static_cast<uint32_t>(n))) {
            FLAC__stream_encoder_finish(e);
            return {};
        }
    }
    if (!FLAC__stream_encoder_finish(e)) return {};
    if (!drop_vorbis_comment(sink.bytes)) return {};
    return std::move(sink.bytes);
}

}  // namespace asr
