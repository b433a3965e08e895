// The offline recogniser's pure parts: the strict WAV reader, the thread count, the idle rule,
// the model file test and the white-space folding of results.
#include <filesystem>

#include <gtest/gtest.h>

#include "asr/local_asr.h"
#include "asr/model_probe.h"
#include "asr/sherpa_api.h"
#include "asr/wav_reader.h"
#include "asr/wav_strict.h"
#include "recorder/wav.h"
#include "support/files.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using asr::AsrError;

// Builds a mono file of n samples, each 100, with the recorder's own encoder. The tests below
// patch it at fixed byte offsets, so they depend on the encoder writing the plain 44-byte header
// with the fmt chunk at 12 and the data chunk at 36.
std::vector<std::uint8_t> wav16(std::size_t n, std::uint32_t rate = 16000) {
    std::vector<std::int16_t> s(n, 100);
    return recorder::encode_wav_i16(s, rate);
}
// Stores the low byte first, the byte order of WAV header fields. There is no bounds check, so at
// + 1 must lie inside w.
void put16(std::vector<std::uint8_t>& w, std::size_t at, std::uint16_t v) {
    w[at] = static_cast<std::uint8_t>(v);
    w[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

TEST(WavStrict, RefusalsCarryTheirHint) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> edit;
        std::string_view hint;
    };
    // Each edit spoils one thing in an otherwise good file, so the hint can only come from that
    // check. Byte 12 starts the fmt chunk's name, 20 holds the format tag (3 is float), 22 the
    // channel count and 36 starts the data chunk's name. A size of 43 is one byte short of the
    // header.
    const std::vector<Case> cases = {
        {"shorter than 44 bytes", [](auto& w) { w.resize(43); }, asr::kHintWavHeader},
        {"not RIFF", [](auto& w) { w[0] = 'X'; }, asr::kHintWavHeader},
        {"float format", [](auto& w) { put16(w, 20, 3); }, asr::kHintWavPcm16Mono},
        {"stereo", [](auto& w) { put16(w, 22, 2); }, asr::kHintWavPcm16Mono},
        {"no fmt chunk", [](auto& w) { w[12] = 'X'; }, asr::kHintWavFmtChunk},
        {"no data chunk", [](auto& w) { w[36] = 'X'; }, asr::kHintWavDataChunk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file for each case, so that one edit does not carry over into the next.
        auto w = wav16(8);
        c.edit(w);
        EXPECT_EQ(asr::parse_wav_strict(w), std::unexpected(AsrError::bad_response(std::string(c.hint))));
    }
}

TEST(WavStrict, FloatFormatIsRefusedHereButReadByTheLenientReader) {
    auto w = wav16(8);
    // Only the tag changes; the samples stay 16-bit integers. The strict reader therefore refuses
    // on the tag alone.
    put16(w, 20, 3);
    EXPECT_FALSE(asr::parse_wav_strict(w).has_value());
    EXPECT_TRUE(asr::parse_wav_pcm16(w).has_value());
}

TEST(WavStrict, ReadsSamplesAndRate) {
    // 48000 differs from the helper's default of 16000, so a reader that ignored the header's rate
    // would fail here.
    auto pcm = asr::parse_wav_strict(wav16(5, 48000));
    ASSERT_TRUE(pcm.has_value());
    EXPECT_EQ(pcm->sample_rate, 48000u);
    EXPECT_EQ(pcm->samples, std::vector<std::int16_t>(5, 100));
}

// A count of 7 is cut to 4, while 1 and 2 pass through. An absent count and a count of 0 both give
// 2.
TEST(LocalAsrParts, ThreadCount) {
    EXPECT_EQ(local_asr::thread_count(7u), 4u);
    EXPECT_EQ(local_asr::thread_count(2u), 2u);
    EXPECT_EQ(local_asr::thread_count(1u), 1u);
    EXPECT_EQ(local_asr::thread_count(std::nullopt), 2u);
    EXPECT_EQ(local_asr::thread_count(0u), 2u);
}

TEST(LocalAsrParts, IdleRuleCountsWholeSeconds) {
    // One hour past the clock's zero, so that going back 400 seconds below still gives a time
    // point after zero.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // 299999 ms is 299 whole seconds, one short of the 300 at which the model counts as idle.
    EXPECT_FALSE(local_asr::idle_expired(t0, t0 + std::chrono::milliseconds(299999)));
    EXPECT_TRUE(local_asr::idle_expired(t0, t0 + std::chrono::seconds(300)));
    EXPECT_FALSE(local_asr::idle_expired(t0, t0 - std::chrono::seconds(400)));  // clock went back
}

TEST(LocalAsrParts, RecognizerConfigFields) {
    auto c = local_asr::recognizer_config("/m");
    EXPECT_EQ(c->raw.feat_config.sample_rate, 16000);
    EXPECT_EQ(c->raw.feat_config.feature_dim, 80);
    // The raw fields are C strings, so the text is compared; EXPECT_EQ would compare addresses.
    EXPECT_STREQ(c->raw.model_config.encoder, "/m/encoder.int8.onnx");
    EXPECT_STREQ(c->raw.model_config.tokens, "/m/tokens.txt");
    EXPECT_STREQ(c->raw.model_config.model_type, "nemo_transducer");
    EXPECT_STREQ(c->raw.decoding_method, "greedy_search");
    EXPECT_EQ(c->raw.max_active_paths, 4);
    EXPECT_EQ(c->raw.model_config.provider, nullptr);
    // The thread count may differ between machines, so only its range is checked.
    EXPECT_GE(c->raw.model_config.num_threads, 1);
    EXPECT_LE(c->raw.model_config.num_threads, 4);
}

TEST(LocalAsrParts, ModelFilesPresent) {
    testing_support::TempDir dir;
    // Three of the four files are written. With tokens.txt left out, that name alone decides each
    // result below.
    for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"})
        testing_support::spit(dir / "m" / f, "x");
    EXPECT_FALSE(local_asr::model_files_present(dir / "m"));
    fs::create_directories(dir / "m" / "tokens.txt");  // a directory is not a file
    EXPECT_FALSE(local_asr::model_files_present(dir / "m"));
    // The name must be free again, because creating a symlink fails where an entry already exists.
    fs::remove(dir / "m" / "tokens.txt");
    testing_support::spit(dir / "elsewhere" / "tokens.txt", "x");
    fs::create_symlink(dir / "elsewhere" / "tokens.txt", dir / "m" / "tokens.txt");  // counted by its target
    EXPECT_TRUE(local_asr::model_files_present(dir / "m"));
}

// The record of a successful check is read back; one that is not as written here (wrong
// types, nested past the JSON limit, far too big) is no record, and reading it never throws.
TEST(LocalAsrParts, ProbeRecordReadsBackAndOddRecordsAreNone) {
    testing_support::TempDir temp;
    const fs::path dir = temp.path();
    local_asr::ModelStamp stamp;
    // The four values differ and one is negative, so a swapped field or a lost sign would break
    // the comparison after reading back.
    stamp.files[2] = {7, -1, 3, 9};
    ASSERT_TRUE(local_asr::write_probe_record(dir, stamp));
    EXPECT_EQ(local_asr::read_probe_record(dir), stamp);

    const std::string written = testing_support::slurp(dir / local_asr::kProbeRecordName);
    // Changes the first occurrence only, in a copy of the good record. The text looked for must be
    // there: if find fails, replace throws std::out_of_range.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = written;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The first two cases put a number where a string belongs. The next two add an extra member
    // before "files", one nested 100 arrays deep and one with a string of 71680 bytes, and are
    // otherwise the good record. The last is valid JSON but an array, not an object.
    const std::string cases[] = {
        replaced("\"" + std::string(local_asr::kSherpaVersion) + "\"", "5"),
        replaced("\"encoder.int8.onnx\"", "7"),
        replaced("\"files\"", "\"x\": " + std::string(100, '[') + std::string(100, ']') + ", \"files\""),
        replaced("\"files\"", "\"x\": \"" + std::string(70 * 1024, 'x') + "\", \"files\""),
        "[]",
    };
    for (const auto& text : cases) {
        testing_support::spit(dir / local_asr::kProbeRecordName, text);
        // The message is cut to 120 bytes because one case is more than 70 KiB long.
        EXPECT_EQ(local_asr::read_probe_record(dir), std::nullopt) << text.substr(0, 120);
    }
}

// The ideographic space U+3000 and the no-break space U+00A0 count as white space too. They take
// three and two bytes in UTF-8, so a byte-by-byte check for ASCII spaces would miss them.
TEST(TextHelpers, CollapseSpace) {
    EXPECT_EQ(util::collapse_space("  hello   world \n"), "hello world");
    EXPECT_EQ(util::collapse_space("\u3000a\u00a0b"), "a b");
    EXPECT_EQ(util::collapse_space("   "), "");
    EXPECT_EQ(util::collapse_space(""), "");
}

}  // namespace
