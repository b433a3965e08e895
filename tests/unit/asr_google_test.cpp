/*
 * Checks the steps of the Google path without a network: language codes, reading WAV into samples,
 * packing samples as FLAC, joining the reply lines into text, and building the request address
 * from stored settings. WavBuilder assembles WAV bytes piece by piece, including layouts that are
 * cut short or out of order, and the reader must either yield samples or name the fault with a
 * hint. FLAC output is decoded again and compared sample by sample. The configuration test changes
 * one settings store step by step and reads the configuration after each change.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "asr/flac.h"
#include "asr/google.h"
#include "asr/ndjson.h"
#include "asr/wav_reader.h"
#include "recorder/wav.h"
#include "support/flac_decode.h"
#include "support/test_app.h"

namespace {

using asr::AsrError;
using Bytes = std::vector<std::uint8_t>;

TEST(AsrGoogleLang, MapsTheOfferedCodesAndKeepsTheRest) {
    struct Case { const char* in; const char* out; };
    // A blank text gives en-US. A known two-letter code matches in either case and gains a region,
    // while everything else keeps its own spelling: "EN-gb" and "XX" come back unchanged, and
    // "pt-BR" is not turned into pt-PT.
    const Case cases[] = {
        {"", "en-US"},     {" \t\u3000", "en-US"}, {"RU", "ru-RU"},  {" uk ", "uk-UA"},   {"zh", "zh-CN"},
        {"ja", "ja-JP"},   {"Pt", "pt-PT"},        {"pt-BR", "pt-BR"}, {"EN-gb", "EN-gb"}, {"xx", "xx"},
        {"XX", "XX"},      {"rus", "rus"},         {"e n", "e n"},
    };
    for (const auto& c : cases) EXPECT_EQ(asr::google_lang(c.in), c.out) << '"' << c.in << '"';
}

// --- WAV reader ---------------------------------------------------------------------------

struct WavBuilder {
    Bytes b;
    // The RIFF size stays 0 and is not filled in later, so each accepted file built here also
    // shows that the reader does not depend on that field.
    WavBuilder() { tag("RIFF"); u32(0); tag("WAVE"); }
    // Reads exactly four characters, so a shorter id needs its padding, as in "fmt " with the
    // space.
    WavBuilder& tag(const char* t) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i])); return *this; }
    // Least significant byte first: 16000 is 0x3E80 and goes out as 80 3E 00 00.
    WavBuilder& u32(std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i))); return *this; }
    WavBuilder& u16(std::uint16_t v) { b.push_back(v & 0xFF); b.push_back(v >> 8); return *this; }
    // Writes the 16-byte form of the chunk. For 16000 Hz, mono, 16 bits the derived fields are
    // 32000 bytes per second and 2 bytes per frame.
    WavBuilder& fmt(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
        tag("fmt ").u32(16).u16(format).u16(channels).u32(rate).u32(rate * channels * bits / 8);
        return u16(static_cast<std::uint16_t>(channels * bits / 8)).u16(bits);
    }
    // The size field counts the body alone, without the 8-byte header or the pad. A 3-byte body
    // therefore declares 3 but takes 8 + 3 + 1 = 12 bytes in the file.
    WavBuilder& chunk(const char* id, Bytes body, bool pad = true) {
        tag(id).u32(static_cast<std::uint32_t>(body.size()));
        b.insert(b.end(), body.begin(), body.end());
        if (pad && body.size() % 2) b.push_back(0);
        return *this;
    }
    // Returns a copy with extra zero bytes at the end and leaves the builder as it was.
    Bytes chunk_bytes(std::size_t extra) { Bytes out = b; out.insert(out.end(), extra, 0); return out; }
    WavBuilder& data(std::vector<std::int16_t> s) {
        Bytes body;
        // Low byte first: -2 becomes FE FF.
        for (auto v : s) { body.push_back(static_cast<std::uint8_t>(v)); body.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8)); }
        return chunk("data", body);
    }
};

TEST(AsrWavReader, WalksTheChunksLeniently) {
    struct Case {
        const char* name;
        Bytes wav;
        std::vector<std::int16_t> samples;
        std::uint32_t rate;
    };
    auto canonical = recorder::encode_wav_i16(std::vector<std::int16_t>{1, -2, 32767, -32768}, 16000);
    // The chunk declares 1000 bytes but only 4 follow, so the reader must stop at the end of the
    // file and keep both samples. auto copies b out before the temporary builder is destroyed.
    auto longer_data = WavBuilder().fmt(1, 1, 8000, 16).tag("data").u32(1000).u16(5).u16(6).b;
    // Declares 5 bytes: two samples and, from the push_back below, half of a third, which is
    // dropped.
    auto odd_tail = WavBuilder().fmt(1, 1, 16000, 16).tag("data").u32(5).u16(7).u16(8).b;
    odd_tail.push_back(9);
    // Where a chunk repeats, the later one counts: 8-bit stereo followed by 16-bit mono is
    // accepted. The format can thus be judged only after the whole walk, which is also why data
    // may stand before fmt. A rate of 0 is passed on, not refused.
    const Case cases[] = {
        {"canonical", canonical, {1, -2, 32767, -32768}, 16000},
        {"LIST first, odd chunk with pad before data",
         WavBuilder().chunk("LIST", Bytes(10, 'x')).fmt(1, 1, 22050, 16).chunk("junk", {1, 2, 3}).data({42, -42}).b,
         {42, -42}, 22050},
        {"data longer than the file", longer_data, {5, 6}, 8000},
        {"odd last byte dropped", odd_tail, {7, 8}, 16000},
        {"float format tag, 16-bit mono", WavBuilder().fmt(3, 1, 16000, 16).data({3}).b, {3}, 16000},
        {"later fmt and data replace earlier",
         WavBuilder().fmt(1, 2, 8000, 8).data({1}).fmt(1, 1, 11025, 16).data({2, 3}).b, {2, 3}, 11025},
        {"short fmt skipped", WavBuilder().chunk("fmt ", Bytes(14, 0)).fmt(1, 1, 16000, 16).data({4}).b, {4}, 16000},
        {"rate zero", WavBuilder().fmt(1, 1, 0, 16).data({1}).b, {1}, 0},
        {"data before fmt", WavBuilder().data({9}).fmt(1, 1, 16000, 16).b, {9}, 16000},
    };
    for (const auto& c : cases) {
        auto pcm = asr::parse_wav_pcm16(c.wav);
        // The text after << is evaluated only on failure, so error() is not called on a result
        // that holds a value.
        ASSERT_TRUE(pcm.has_value()) << c.name << ": " << pcm.error().hint;
        EXPECT_EQ(pcm->samples, c.samples) << c.name;
        EXPECT_EQ(pcm->sample_rate, c.rate) << c.name;
    }
}

const Bytes& recorder_header() {
    // One static object, because the 11-byte case below takes begin() from two separate calls and
    // both iterators must belong to the same vector. The header is 12 bytes, so 11 lack the last
    // letter of WAVE.
    static const Bytes header = WavBuilder().b;
    return header;
}

TEST(AsrWavReader, NamesWhatIsWrong) {
    struct Case { const char* name; Bytes wav; std::string_view hint; };
    auto cut_fmt = WavBuilder().tag("fmt ").u32(16).u16(1).u16(1).u32(16000).b;  // 8 of 16 bytes
    Bytes not_riff = WavBuilder().fmt(1, 1, 16000, 16).data({1}).b;
    // The rest of the file is valid, so only the changed tag letter can cause the refusal.
    not_riff[0] = 'X';
    Bytes not_wave = WavBuilder().fmt(1, 1, 16000, 16).data({1}).b;
    not_wave[11] = 'X';
    // The rows also fix which fault is named first: a bare header lacks both chunks and is
    // reported for fmt. The "19 bytes" row is 12 + 4 + 2 + 1, one byte short of a complete chunk
    // header, so no chunk is read at all.
    const Case cases[] = {
        {"empty", {}, asr::kHintWavHeader},
        {"11 bytes", Bytes(recorder_header().begin(), recorder_header().begin() + 11), asr::kHintWavHeader},
        {"not RIFF", not_riff, asr::kHintWavHeader},
        {"not WAVE", not_wave, asr::kHintWavHeader},
        {"header only", WavBuilder().b, asr::kHintWavFmtChunk},
        {"19 bytes", WavBuilder().tag("fmt ").u16(0).chunk_bytes(1), asr::kHintWavFmtChunk},
        {"no fmt", WavBuilder().data({1, 2}).b, asr::kHintWavFmtChunk},
        {"fmt shorter than 16", WavBuilder().chunk("fmt ", Bytes(12, 0)).data({1}).b, asr::kHintWavFmtChunk},
        {"fmt cut off by the end", cut_fmt, asr::kHintWavFmtChunk},
        {"stereo", WavBuilder().fmt(1, 2, 16000, 16).data({1, 2}).b, asr::kHintWavPcm16Mono},
        {"8-bit", WavBuilder().fmt(1, 1, 16000, 8).data({1}).b, asr::kHintWavPcm16Mono},
        {"no data", WavBuilder().fmt(1, 1, 16000, 16).chunk("LIST", {1, 2}).b, asr::kHintWavDataChunk},
    };
    for (const auto& c : cases) {
        auto pcm = asr::parse_wav_pcm16(c.wav);
        ASSERT_FALSE(pcm.has_value()) << c.name;
        EXPECT_EQ(pcm.error(), AsrError::bad_response(std::string(c.hint))) << c.name;
    }
}

// --- NDJSON -------------------------------------------------------------------------------

TEST(AsrGoogleNdjson, JoinsTheFirstAlternatives) {
    const char* const kParse = "err.hint.ndjson_parse";
    const char* const kHtml = "err.hint.google_html_captcha";
    // A null hint marks a row that must succeed with want; otherwise the hint is the expected
    // error and want is unused.
    struct Case { const char* name; const char* text; const char* want; const char* hint; };
    // Each result gives at most the transcript of its first alternative; a later alternative is
    // not used even if the first has none. Transcripts are trimmed, blank ones dropped, and the
    // rest joined with one space. One bad line fails the whole reply, so the "a" read before
    // "oops" is lost.
    const Case cases[] = {
        {"guard, empty, words",
         ")]}'\n{\"result\":[]}\n{\"result\":[{\"alternative\":[{\"transcript\":\" hello world \"}]}]}\n",
         "hello world", nullptr},
        {"two lines", "{\"result\":[{\"alternative\":[{\"transcript\":\"one\"}]}]}\r\n"
                      "{\"result\":[{\"alternative\":[{\"transcript\":\"two\"}]}]}", "one two", nullptr},
        {"empty result only", "{\"result\":[]}", "", nullptr},
        {"nothing at all", "", "", nullptr},
        {"only the first alternative",
         "{\"result\":[{\"alternative\":[{\"confidence\":1},{\"transcript\":\"later\"}]},"
         "{\"alternative\":[{\"transcript\":\"\\u3000 b\"}]},{\"alternative\":[]},{\"final\":true}],\"result_index\":0}",
         "b", nullptr},
        {"blank transcript skipped", "{\"result\":[{\"alternative\":[{\"transcript\":\"  \"}]},"
                                     "{\"alternative\":[{\"transcript\":\"c\"}]}]}", "c", nullptr},
        {"values without result", "[1,2]\n\"x\"\n{\"result\":{}}\n{\"result\":[1]}", "", nullptr},
        {"html page", "  <!DOCTYPE html><html>captcha</html>", nullptr, kHtml},
        {"a line that is not JSON", "{\"result\":[{\"alternative\":[{\"transcript\":\"a\"}]}]}\noops", nullptr, kParse},
        {"trailing characters", "{\"result\":[]} x", nullptr, kParse},
    };
    for (const auto& c : cases) {
        auto r = asr::parse_google_ndjson(c.text);
        if (c.hint) {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error(), AsrError::bad_response(c.hint)) << c.name;
        } else {
            ASSERT_TRUE(r.has_value()) << c.name;
            EXPECT_EQ(*r, c.want) << c.name;
        }
    }
}

// --- FLAC ---------------------------------------------------------------------------------

using testing_support::decode_flac;

TEST(AsrFlac, DecodesBackToTheSamplesWithAFilledMd5) {
    // The fixed seed repeats the same samples on every run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    // The sizes lie around the 4096-sample block, where an error in splitting would show. The last
    // one is 14.5 s at 16 kHz.
    for (std::size_t n : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{232000}}) {
        std::vector<std::int16_t> pcm(n);
        for (std::size_t i = 0; i < n; ++i)
            pcm[i] = static_cast<std::int16_t>(i % 3 == 0 ? dist(rng) : static_cast<int>(8000 * std::sin(i * 0.05)));
        auto flac = asr::encode_pcm_to_flac(pcm, 16000);
        // 42 bytes are the 4-byte marker, a 4-byte block header and the 34-byte STREAMINFO; audio
        // frames must follow them.
        ASSERT_GT(flac.size(), 42u) << n;
        EXPECT_EQ(std::string(flac.begin(), flac.begin() + 4), "fLaC");
        // The high bit marks the last metadata block, and type 0 in the low bits is STREAMINFO.
        EXPECT_EQ(flac[4], 0x80) << "STREAMINFO must be the only metadata block";

        auto d = decode_flac(flac);
        EXPECT_EQ(d.samples, pcm) << n;
        EXPECT_TRUE(d.md5_ok) << n;
        EXPECT_EQ(d.metadata_blocks, 1);
        // An all-zero sum means "not computed" in FLAC, so a decoder would have nothing to check
        // against.
        EXPECT_NE(std::vector<int>(d.info.md5sum, d.info.md5sum + 16), std::vector<int>(16, 0));
        EXPECT_EQ(d.info.sample_rate, 16000u);
        EXPECT_EQ(d.info.channels, 1u);
        EXPECT_EQ(d.info.bits_per_sample, 16u);
        EXPECT_EQ(d.info.min_blocksize, 4096u);
        EXPECT_EQ(d.info.max_blocksize, 4096u);
        EXPECT_EQ(d.info.total_samples, n);
        // Rounds up: 232000 samples make 57 blocks, 56 full ones and a last one of 2624.
        ASSERT_EQ(d.block_sizes.size(), (n + 4095) / 4096);
        for (std::size_t i = 0; i + 1 < d.block_sizes.size(); ++i) EXPECT_EQ(d.block_sizes[i], 4096u);
        EXPECT_EQ(d.block_sizes.back(), n % 4096 ? n % 4096 : 4096);
    }
}

TEST(AsrFlac, ZeroSamplesGiveStreamInfoAloneAndABadRateGivesNothing) {
    auto flac = asr::encode_pcm_to_flac({}, 16000);
    ASSERT_EQ(flac.size(), 42u);
    auto d = decode_flac(flac);
    EXPECT_TRUE(d.samples.empty());
    EXPECT_EQ(d.info.total_samples, 0u);

    const std::vector<std::int16_t> one(10, 1);
    EXPECT_TRUE(asr::encode_pcm_to_flac(one, 0).empty());
    // FLAC keeps the sample rate in 20 bits, at most 1048575, so 2000000 cannot be written.
    EXPECT_TRUE(asr::encode_pcm_to_flac(one, 2000000).empty());
}

// --- configuration ------------------------------------------------------------------------

TEST(AsrGoogleConfig, ReadsKeyAndHostBesideTheSettingsAtEachCall) {
    testing_support::TestApp t;
    auto& app = t.app();
    auto c = asr::google_config(app);
    EXPECT_EQ(c.api_key, asr::GOOGLE_API_KEY);
    EXPECT_EQ(asr::GOOGLE_API_KEY.size(), 39u);
    EXPECT_EQ(c.origin, "https://www.google.com");

    auto store = t.store.store("settings.json");
    store->set("googleApiKey", "k&y=1 2");
    store->set("googleHost", "http://127.0.0.1:9/");
    c = asr::google_config(app);
    EXPECT_EQ(c.api_key, "k&y=1 2");
    EXPECT_EQ(c.origin, "http://127.0.0.1:9");
    // The values are form-encoded: a space becomes + and & becomes %26. Unescaped, the & in the
    // language would start a new parameter.
    EXPECT_EQ(asr::google_request_url(c, "pt BR&x"),
              "http://127.0.0.1:9/speech-api/v2/recognize?client=chromium&lang=pt+BR%26x&key=k%26y%3D1+2&pFilter=0");

    // A value that is not text counts as missing, so the built-in key returns. A host without a
    // scheme is trimmed and gets https.
    store->set("googleApiKey", 42);
    store->set("googleHost", "  speech.example  ");
    c = asr::google_config(app);
    EXPECT_EQ(c.api_key, asr::GOOGLE_API_KEY);
    EXPECT_EQ(c.origin, "https://speech.example");

    store->set("googleApiKey", " ");
    // With the store failing to open, the host saved above no longer applies and both values fall
    // back to their defaults.
    t.store.open_error = "unreadable";
    c = asr::google_config(app);
    EXPECT_EQ(c.api_key, asr::GOOGLE_API_KEY);
    EXPECT_EQ(c.origin, "https://www.google.com");
}

}  // namespace
