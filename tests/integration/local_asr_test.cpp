// The offline recogniser through the real sherpa-onnx library on the stand-in model that
// tools/make_standin_model.py generates into the build tree.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

#include <stdlib.h>

#include <gtest/gtest.h>

#include "asr/local_asr.h"
#include "recorder/wav.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using asr::AsrError;
using Kind = AsrError::Kind;
using local_asr::LocalAsr;
using testing_support::LogCapture;

using Scratch = testing_support::ScratchDir;

const fs::path kModel = WENDRIX_STANDIN_MODEL;
const fs::path kModelNoMeta = WENDRIX_STANDIN_MODEL_NO_METADATA;

LocalAsr::Options options() {
    LocalAsr::Options o;
    o.probe = WENDRIX_PROBE_EXE;
    return o;
}

// Noise for `loud` seconds, then silence for `quiet` seconds: the stand-in model hears
// "hello" in the noise and "world" in the silence after it.
std::vector<std::uint8_t> speech(double loud, double quiet, std::uint32_t rate = 16000) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> noise(-16000, 16000);
    std::vector<std::int16_t> s(static_cast<std::size_t>((loud + quiet) * rate), 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(loud * rate); ++i) s[i] = static_cast<std::int16_t>(noise(gen));
    return recorder::encode_wav_i16(s, rate);
}

void copy_model(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const char* name : local_asr::kModelFiles) fs::copy_file(from / name, to / name);
}

bool has_line(const std::vector<std::string>& lines, std::string_view part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}
std::size_t index_of(const std::vector<std::string>& lines, std::string_view part) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(part) != std::string::npos) return i;
    return lines.size();
}

TEST(LocalAsrReal, RecognisesTextAndSilence) {
    LogCapture log;
    LocalAsr asr(kModel, options());
    auto text = asr.transcribe_wav_local(speech(0.5, 0.5));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "hello world");
    EXPECT_EQ(asr.transcribe_wav_local(speech(0, 1.0)), std::unexpected(AsrError::of(Kind::NoSpeech)));
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("[local-asr] recognizer loaded in ") != std::string::npos; }),
              1);
    EXPECT_TRUE(has_line(lines, "[wendrix_lib::local_asr][INFO] [local-asr] decoded 1.00s audio in "));
}

TEST(LocalAsrReal, ResamplesA48kHzRecording) {
    LogCapture log;
    LocalAsr asr(kModel, options());
    auto text = asr.transcribe_wav_local(speech(0.5, 0.5, 48000));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "hello world");
    EXPECT_TRUE(has_line(log.lines(), "[local-asr] decoded 1.00s audio in "));
}

TEST(LocalAsrReal, MissingFileIsModelMissingWithoutALogLine) {
    Scratch dir;
    copy_model(kModel, dir / "m");
    fs::remove(dir / "m" / "tokens.txt");
    LogCapture log;
    LocalAsr asr(dir / "m", options());
    EXPECT_EQ(asr.transcribe_wav_local(speech(0.5, 0.5)), std::unexpected(AsrError::of(Kind::ModelMissing)));
    EXPECT_TRUE(log.lines().empty());
}

// Damaged files: some make the library throw, others make it end the process it runs in.
// The helper process takes that blow; this process answers ModelLoadFailed and goes on.
TEST(LocalAsrReal, DamagedModelFailsAndTheAppLives) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
    };
    const std::vector<Case> cases = {
        {"garbage files", [](const fs::path& d) {
             for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"})
                 testing_support::spit(d / f, std::string(4096, '\x5a'));
         }},
        {"no metadata", [](const fs::path& d) { fs::copy_file(kModelNoMeta / "encoder.int8.onnx", d / "encoder.int8.onnx",
                                                              fs::copy_options::overwrite_existing); }},
        {"bad tokens", [](const fs::path& d) { testing_support::spit(d / "tokens.txt", "nonsense\n\n\x01\x02 x y z\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        copy_model(kModel, dir / "m");
        c.damage(dir / "m");
        LogCapture log;
        LocalAsr asr(dir / "m", options());
        EXPECT_EQ(asr.transcribe_wav_local(speech(0.5, 0.5)), std::unexpected(AsrError::of(Kind::ModelLoadFailed)));
        EXPECT_FALSE(asr.loaded());
        EXPECT_TRUE(has_line(log.lines(), "[wendrix_lib::local_asr][ERROR] [local-asr] recognizer create() failed for \""));
        // Mended files are tried afresh: the verdict belongs to the damaged files.
        copy_model(kModel, dir / "fresh");
        for (const char* f : local_asr::kModelFiles)
            fs::copy_file(dir / "fresh" / f, dir / "m" / f, fs::copy_options::overwrite_existing);
        EXPECT_EQ(asr.transcribe_wav_local(speech(0.5, 0.5)), std::string("hello world"));
    }
}

TEST(LocalAsrReal, IdleRuleOnInjectedClock) {
    struct Case {
        std::chrono::milliseconds gap;
        bool reloads;
    };
    for (const Case c : {Case{std::chrono::milliseconds(299999), false}, Case{std::chrono::milliseconds(300000), true}}) {
        SCOPED_TRACE(c.gap.count());
        auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} +
                                                                          std::chrono::hours(1));
        auto o = options();
        o.now = [now] { return *now; };
        LocalAsr asr(kModel, o);
        ASSERT_TRUE(asr.transcribe_wav_local(speech(0.5, 0.5)).has_value());
        *now += c.gap;
        LogCapture log;
        ASSERT_TRUE(asr.transcribe_wav_local(speech(0.5, 0.5)).has_value());
        const auto lines = log.lines();
        const auto idle = index_of(lines, "[local-asr] idle TTL exceeded — unloading recognizer");
        const auto loaded = index_of(lines, "[local-asr] recognizer loaded in ");
        const auto decoded = index_of(lines, "[local-asr] decoded ");
        ASSERT_LT(decoded, lines.size());
        if (c.reloads) {
            EXPECT_LT(idle, loaded);
            EXPECT_LT(loaded, decoded);
        } else {
            EXPECT_EQ(idle, lines.size());
            EXPECT_EQ(loaded, lines.size());
        }
    }
}

TEST(LocalAsrReal, ConcurrentDecodesAndUnload) {
    LocalAsr asr(kModel, options());
    const auto wav = speech(2.0, 1.0);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 3; ++k)
                if (asr.transcribe_wav_local(wav) == std::string("hello world")) ++good;
        });
    // Unloading while decodes run waits for the one in progress; the next one loads again.
    threads.emplace_back([&] {
        for (int k = 0; k < 5; ++k) {
            asr.unload();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 12);
    asr.unload();
    EXPECT_FALSE(asr.loaded());
    asr.unload();  // unloading an unloaded recogniser changes nothing
    EXPECT_FALSE(asr.loaded());
}

TEST(LocalAsrReal, ProbeHelperMissingFailsClosed) {
    LogCapture log;
    auto o = options();
    o.probe = "/nonexistent/wendrix-model-probe";
    LocalAsr asr(kModel, o);
    EXPECT_EQ(asr.transcribe_wav_local(speech(0.5, 0.5)), std::unexpected(AsrError::of(Kind::ModelLoadFailed)));
    EXPECT_TRUE(has_line(log.lines(), "[local-asr] model probe failed: cannot start"));
}

}  // namespace
