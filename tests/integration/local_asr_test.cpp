// The offline recogniser through the real sherpa-onnx library on the stand-in model that
// tools/make_standin_model.py generates into the build tree.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "asr/local_asr.h"
#include "recorder/wav.h"
#include "support/standin_model.h"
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

// Both lengths are in seconds: speech(0.5, 0.5) is logged as 1.00s of audio, and speech(0, 1.0)
// holds nothing but silence.
std::vector<std::uint8_t> speech(double loud, double quiet, std::uint32_t rate = 16000) {
    return testing_support::standin_speech(loud, quiet, rate);
}
using testing_support::copy_model;

// A copy of the stand-in model of the test's own: the record of its check stays with it.
fs::path standin(const Scratch& dir) {
    copy_model(kModel, dir / "standin");
    return dir / "standin";
}

bool has_line(const std::vector<std::string>& lines, std::string_view part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}
// Returns lines.size() when nothing matches, so a missing line compares as later than every line
// present, and equality with size() means "not logged".
std::size_t index_of(const std::vector<std::string>& lines, std::string_view part) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(part) != std::string::npos) return i;
    return lines.size();
}

TEST(LocalAsrReal, RecognisesTextAndSilence) {
    LogCapture log;
    Scratch dir;
    LocalAsr asr(standin(dir), options());
    auto text = asr.transcribe_wav_local(speech(0.5, 0.5));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "hello world");
    EXPECT_EQ(asr.transcribe_wav_local(speech(0, 1.0)), std::unexpected(AsrError::of(Kind::NoSpeech)));
    const auto lines = log.lines();
    // Two transcriptions, one load: the second call must reuse the recogniser the first one
    // loaded.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("[local-asr] recognizer loaded in ") != std::string::npos; }),
              1);
    EXPECT_TRUE(has_line(lines, "[wendrix_lib::local_asr][INFO] [local-asr] decoded 1.00s audio in "));
}

TEST(LocalAsrReal, ResamplesA48kHzRecording) {
    LogCapture log;
    Scratch dir;
    LocalAsr asr(standin(dir), options());
    auto text = asr.transcribe_wav_local(speech(0.5, 0.5, 48000));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "hello world");
    // The length has to follow the WAV's own rate: 48000 samples at 48 kHz are 1.00s, while read
    // as 16 kHz they would be 3.00s.
    EXPECT_TRUE(has_line(log.lines(), "[local-asr] decoded 1.00s audio in "));
}

TEST(LocalAsrReal, MissingFileIsModelMissingWithoutALogLine) {
    Scratch dir;
    copy_model(kModel, dir / "m");
    fs::remove(dir / "m" / "tokens.txt");
    // Capturing starts after the setup, so the empty log checked below speaks for the recogniser
    // alone.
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
             // tokens.txt stays intact and every file is still present, so the answer has to be
             // ModelLoadFailed and not ModelMissing.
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
        // The good files go into the same directory and the same LocalAsr is asked again, so it
        // must recover without being rebuilt.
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
    // The two gaps sit on either side of the limit: after 299999 ms the recogniser is kept, and at
    // exactly 300000 ms (five minutes) it is unloaded, so the limit itself counts as exceeded.
    for (const Case c : {Case{std::chrono::milliseconds(299999), false}, Case{std::chrono::milliseconds(300000), true}}) {
        SCOPED_TRACE(c.gap.count());
        // The time is shared through a pointer because the lambda in the options holds its own
        // copy of that pointer; moving *now here moves the recogniser's clock too.
        auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} +
                                                                          std::chrono::hours(1));
        auto o = options();
        o.now = [now] { return *now; };
        Scratch dir;
        LocalAsr asr(standin(dir), o);
        ASSERT_TRUE(asr.transcribe_wav_local(speech(0.5, 0.5)).has_value());
        *now += c.gap;
        // Made after the first transcription, so a "recognizer loaded" line in this log can only
        // be a reload.
        LogCapture log;
        ASSERT_TRUE(asr.transcribe_wav_local(speech(0.5, 0.5)).has_value());
        const auto lines = log.lines();
        const auto idle = index_of(lines, "[local-asr] idle TTL exceeded — unloading recognizer");
        const auto loaded = index_of(lines, "[local-asr] recognizer loaded in ");
        const auto decoded = index_of(lines, "[local-asr] decoded ");
        // Checked first because index_of gives lines.size() for a missing line; with decoded known
        // to be present, idle < loaded < decoded also proves that the other two were logged.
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
    Scratch dir;
    LocalAsr asr(standin(dir), options());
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
            // Runs against the decoding threads on purpose: an unload may fall between any two
            // decodes, and no decode may fail or lose its text because of it.
            asr.unload();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (auto& t : threads) t.join();
    // Four threads with three decodes each make 12, so one wrong or failed answer shows up here.
    EXPECT_EQ(good.load(), 12);
    asr.unload();
    EXPECT_FALSE(asr.loaded());
    asr.unload();  // unloading an unloaded recogniser changes nothing
    EXPECT_FALSE(asr.loaded());
}

TEST(LocalAsrReal, ProbeHelperMissingFailsClosed) {
    Scratch dir;
    copy_model(kModel, dir / "m");
    LogCapture log;
    auto o = options();
    o.probe = "/nonexistent/wendrix-model-probe";
    LocalAsr asr(dir / "m", o);
    // The model files are intact; the load is refused only because the helper could not vouch for
    // them.
    EXPECT_EQ(asr.transcribe_wav_local(speech(0.5, 0.5)), std::unexpected(AsrError::of(Kind::ModelLoadFailed)));
    EXPECT_TRUE(has_line(log.lines(), "[local-asr] model probe failed: cannot start"));
}

// The helper runs until it has loaded a model once, and then once per set of files: not again
// at the next start, again when a file changed.
TEST(LocalAsrReal, ProbeRunsUntilItSucceedsThenOncePerModel) {
    Scratch dir;
    copy_model(kModel, dir / "m");
    testing_support::CountingProbe probe(dir.path(), WENDRIX_PROBE_EXE);
    auto o = options();
    o.probe = probe.path();
    const auto wav = speech(0.5, 0.5);
    {
        LocalAsr asr(dir / "m", o);
        probe.kill_next_run();
        EXPECT_EQ(asr.transcribe_wav_local(wav), std::unexpected(AsrError::of(Kind::ModelLoadFailed)));
        EXPECT_EQ(probe.runs(), 1);
        // A killed run must leave no record, or the next start would take the files as already
        // checked.
        EXPECT_FALSE(fs::exists(dir / "m" / local_asr::kProbeRecordName));
        // A helper killed once is no verdict on the files: the next recognition checks again.
        EXPECT_EQ(asr.transcribe_wav_local(wav), std::string("hello world"));
        EXPECT_EQ(probe.runs(), 2);
    }
    {
        // A second LocalAsr on the same directory stands for a restart: it has nothing in memory,
        // so the unchanged count shows that the record on disk was used.
        LocalAsr next_start(dir / "m", o);
        EXPECT_EQ(next_start.transcribe_wav_local(wav), std::string("hello world"));
        EXPECT_EQ(probe.runs(), 2);
    }

    struct Change {
        const char* name;
        std::function<void(const fs::path&)> apply;
        bool checked_again;
    };
    // Restores access and modification times after a change, so size and modification time look as
    // before. The change must then be noticed by something utimensat cannot set back, such as the
    // inode's change time.
    const auto put_time_back = [](const fs::path& f, const struct stat& before) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    };
    const std::vector<Change> changes = {
        {"nothing", [](const fs::path&) {}, false},
        {"replaced by a copy of the same size and time", [&](const fs::path& f) {
             struct stat before{};
             ::stat(f.c_str(), &before);
             fs::copy_file(f, f.string() + ".new");
             // The rename puts a different inode under the old name, with the same bytes.
             fs::rename(f.string() + ".new", f);
             put_time_back(f, before);
         }, true},
        {"rewritten in place, time put back", [&](const fs::path& f) {
             struct stat before{};
             ::stat(f.c_str(), &before);
             // slurp has read the whole content before spit is called, so the file is rewritten
             // with its own bytes.
             testing_support::spit(f, testing_support::slurp(f));
             put_time_back(f, before);
         }, true},
        {"touched", [](const fs::path& f) { fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(5)); }, true},
    };
    LocalAsr asr(dir / "m", o);
    ASSERT_EQ(asr.transcribe_wav_local(wav), std::string("hello world"));
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, since the changes pile up on one tokens.txt and the count
        // keeps growing.
        const int before = probe.runs();
        c.apply(dir / "m" / "tokens.txt");
        // Without this the recogniser already in memory could answer, and the changed file would
        // not be looked at.
        asr.unload();
        EXPECT_EQ(asr.transcribe_wav_local(wav), std::string("hello world"));
        EXPECT_EQ(probe.runs(), before + (c.checked_again ? 1 : 0));
        // The check made now is the one the next start finds.
        LocalAsr next_start(dir / "m", o);
        EXPECT_EQ(next_start.transcribe_wav_local(wav), std::string("hello world"));
        EXPECT_EQ(probe.runs(), before + (c.checked_again ? 1 : 0));
    }
}

// A record that does not describe the files is not taken for a check: a damaged model that
// carries one still runs through the helper, and this process lives.
TEST(LocalAsrReal, ForeignProbeRecordIsNotTrusted) {
    Scratch dir;
    copy_model(kModel, dir / "good");
    copy_model(kModel, dir / "m");
    fs::copy_file(kModelNoMeta / "encoder.int8.onnx", dir / "m" / "encoder.int8.onnx", fs::copy_options::overwrite_existing);
    LocalAsr good(dir / "good", options());
    // Run only to make the helper write a genuine record, which is then planted beside the damaged
    // encoder.
    ASSERT_EQ(good.transcribe_wav_local(speech(0.5, 0.5)), std::string("hello world"));
    fs::copy_file(dir / "good" / local_asr::kProbeRecordName, dir / "m" / local_asr::kProbeRecordName);
    LocalAsr asr(dir / "m", options());
    EXPECT_EQ(asr.transcribe_wav_local(speech(0.5, 0.5)), std::unexpected(AsrError::of(Kind::ModelLoadFailed)));
}

// A WAV that declares 1 Hz would grow 16 000-fold when resampled; with no model there is
// nothing to resample for. The address space is capped well below what the resampling takes.
[[noreturn]] void transcribe_in_capped_memory(const fs::path& model, const std::vector<std::uint8_t>& wav) {
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    // Exit codes 3 and 4 mark a failed setup, apart from 1 for a wrong answer, so the death test's
    // report tells them apart.
    if (!statm || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(3);
    std::fclose(statm);
    // The cap is relative to what the process has already mapped, plus 512 MiB: with 50000 pages
    // of 4096 bytes it is 204800000 + 536870912 = 741670912 bytes. A fixed figure could lie below
    // the current size.
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (512u << 20);
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
    LocalAsr asr(model, options());
    const bool missing = asr.transcribe_wav_local(wav) == std::unexpected(AsrError::of(Kind::ModelMissing));
    std::_Exit(missing ? 0 : 1);
}

TEST(LocalAsrRealDeathTest, NoModelAnswersBeforeResampling) {
    // In this style the child starts the test binary afresh instead of going on from a bare fork,
    // so threads of earlier tests cannot disturb it. The memory cap applies to the child only.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Scratch dir;
    // 100000 samples at 1 Hz would become 1.6 billion at 16 kHz, 3.2 GB even at two bytes each and
    // far over the cap. The directory "none" does not exist, so exit code 0 means ModelMissing was
    // answered before any of that was allocated.
    const auto wav = recorder::encode_wav_i16(std::vector<std::int16_t>(100000, 1000), 1);
    EXPECT_EXIT(transcribe_in_capped_memory(dir / "none", wav), ::testing::ExitedWithCode(0), "");
}

}  // namespace
