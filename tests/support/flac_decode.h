/*
 * Runs libFLAC over a byte vector and returns what came out: samples, frame sizes, stream info and
 * the signature result. The library pulls input and pushes output through callbacks that share one
 * FlacReadState, passed as the client pointer. Failures are reported with non-fatal expectations,
 * so the decoder is still finished and deleted.
 */
#pragma once
// Decodes a FLAC stream in memory with libFLAC, checking its MD5 signature.
#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testing_support {

struct FlacDecoded {
    std::vector<std::int16_t> samples;
    std::vector<unsigned> block_sizes;
    FLAC__StreamMetadata_StreamInfo info{};
    int metadata_blocks = 0;
    bool md5_ok = false;
};

struct FlacReadState {
    const std::vector<std::uint8_t>* in = nullptr;
    std::size_t pos = 0;
    FlacDecoded out;
};

inline FlacDecoded decode_flac(const std::vector<std::uint8_t>& flac) {
    FlacReadState st;
    st.in = &flac;
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    FLAC__stream_decoder_set_md5_checking(d, true);
    // Without this libFLAC reports only STREAMINFO, and metadata_blocks would miss the other
    // blocks. Both settings must come before init.
    FLAC__stream_decoder_set_metadata_respond_all(d);
    // On entry n is the room in buf, on return the bytes supplied. With 10 bytes of input and room
    // for 8, the calls give 8, then 2, then end of stream.
    auto read = [](const FLAC__StreamDecoder*, FLAC__byte buf[], size_t* n, void* u) {
        auto* s = static_cast<FlacReadState*>(u);
        std::size_t left = s->in->size() - s->pos;
        if (left == 0) { *n = 0; return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM; }
        *n = std::min(*n, left);
        std::memcpy(buf, s->in->data() + s->pos, *n);
        s->pos += *n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    };
    // Keeps channel 0 only and narrows to 16 bits, so it suits mono 16-bit streams. 5000 samples
    // in frames of 4096 give block sizes 4096 and 904.
    auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* f, const FLAC__int32* const ch[], void* u) {
        auto* s = static_cast<FlacReadState*>(u);
        s->out.block_sizes.push_back(f->header.blocksize);
        for (unsigned i = 0; i < f->header.blocksize; ++i) s->out.samples.push_back(static_cast<std::int16_t>(ch[0][i]));
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto meta = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* u) {
        auto* s = static_cast<FlacReadState*>(u);
        ++s->out.metadata_blocks;
        if (m->type == FLAC__METADATA_TYPE_STREAMINFO) s->out.info = m->data.stream_info;
    };
    // libFLAC refuses to initialise without an error callback, so an empty one is passed.
    auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    EXPECT_EQ(FLAC__stream_decoder_init_stream(d, read, nullptr, nullptr, nullptr, nullptr, write, meta, error, &st),
              FLAC__STREAM_DECODER_INIT_STATUS_OK);
    EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_stream(d));
    st.out.md5_ok = FLAC__stream_decoder_finish(d);  // false when the MD5 signature does not match
    FLAC__stream_decoder_delete(d);
    return st.out;
}

}  // namespace testing_support
