// Recording from a real PulseAudio server; run by integration/with_pulse.sh, which provides the
// server with "Test Mic" (source "testmic" over the null sink "nullsink") and a speech file.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "error_msg.h"
#include "l10n.h"
#include "log.h"
#include "platform/app.h"
#include "platform/linux/audio_pulse.h"
#include "recorder/device_list.h"
#include "recorder/recorder.h"
#include "support/files.h"

// Drives the recorder against a live PulseAudio server and judges it by the device list, the
// returned WAV bytes and the captured log. Small helpers start and await the command-line tools
// that play speech or add and remove a source, and read little-endian numbers out of the WAV. The
// fixture joins the PulseAudio backend, the app and a recorder, and a recording test goes through
// start, some sound or a pause, then stop. The order matters: playback or removal of a device has
// to fall between start and stop to affect the recording.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Little-endian, with no bounds check, so the caller makes sure four bytes exist at the offset.
// Bytes 80 3E 00 00 give 128 + 62 * 256 = 16000. The top byte is widened to unsigned first because
// shifting a promoted int by 24 could reach its sign bit.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t off) {
    return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (std::uint32_t(b[off + 3]) << 24);
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t off) {
    return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

// Starts a program (no shell) and returns its PID.
pid_t spawn(std::vector<std::string> args) {
    // The pointers refer to the strings in args, which is taken by value and so outlives the spawn
    // call. The closing null marks the end of the argument list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}
// Blocks until the child ends. A child killed by a signal gives -1, so it can't pass for exit
// status 0.
int wait_exit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
// Runs through a shell, so quoting in the command counts. Trailing newlines and spaces are cut so
// that the result can serve as an argument to another program; the command's exit status is
// dropped.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

class PulseRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under integration/with_pulse.sh";
    }
    std::string log() const { return capture.text(); }

    testing_support::LogCapture capture;

    // Declaration order matters: the app holds a plain pointer to the audio backend, so the
    // backend is built first and destroyed after both the recorder and the app.
    std::unique_ptr<platform::Audio> audio = platform::make_pulse_audio();
    platform::App app{platform::Services{.audio = audio.get()}};
    recorder::Recorder rec;
};

TEST_F(PulseRecorderTest, DeviceListShowsTestMicAndNoMonitor) {
    const auto list = recorder::list_input_devices(app);
    ASSERT_TRUE(list.is_array());
    bool found = false;
    for (const auto& entry : list) {
        const std::string name = entry["name"];
        EXPECT_EQ(name.rfind("Monitor of", 0), std::string::npos) << list.dump();
        if (name != "Test Mic") continue;
        found = true;
        EXPECT_TRUE(entry["isDefault"].get<bool>());
        EXPECT_EQ(entry["formats"], nlohmann::ordered_json::array({"i16"}));
    }
    // Without this check an empty list would pass, as the loop would have nothing to test.
    EXPECT_TRUE(found) << list.dump();

    const auto devices = audio->devices();
    ASSERT_TRUE(devices) << devices.error();
    for (const auto& d : *devices) EXPECT_FALSE(d.id.ends_with(".monitor")) << d.id;
}

TEST_F(PulseRecorderTest, RecordsSpeechFromTestMicByName) {
    const char* speech = std::getenv("WENDRIX_TEST_SPEECH");
    ASSERT_NE(speech, nullptr);
    // The blanks around the name are deliberate: the choice must still match "Test Mic".
    auto started = rec.start(app, "  Test Mic ");
    ASSERT_TRUE(started) << started.error().detail;
    EXPECT_NE(log().find("recording started: 1 ch @ 16000 Hz"), std::string::npos) << log();

    const pid_t player = spawn({"paplay", "-d", "nullsink", speech});
    ASSERT_GT(player, 0);
    ASSERT_EQ(wait_exit(player), 0);
    // Gives the end of the speech time to travel through the source into the recorder before stop.
    std::this_thread::sleep_for(300ms);

    const auto stopped = rec.stop();
    ASSERT_TRUE(stopped);
    const auto& wav = stopped->wav;
    // Guards the fixed header offsets read below; the samples start at byte 44.
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(u16_at(wav, 22), 1) << "mono";
    EXPECT_EQ(u32_at(wav, 24), 16000u);
    EXPECT_EQ(u16_at(wav, 34), 16);
    EXPECT_EQ(stopped->capture_rate, 16000u);
    // Mono 16-bit sound takes two bytes a sample: 32044 bytes would be 16000 samples, one second.
    const std::size_t n = (wav.size() - 44) / 2;
    EXPECT_EQ(u32_at(wav, 40), 2 * n);
    EXPECT_EQ(n, stopped->raw_samples);

    // The length follows the wall clock, give or take the last unsent block and start-up.
    const double seconds = static_cast<double>(n) / 16000.0;
    const double wall = std::chrono::duration<double>(stopped->duration).count();
    EXPECT_GT(wall, 1.0);
    EXPECT_NEAR(seconds, wall, 0.25) << n << " samples over " << wall << " s";

    int peak = 0;
    double energy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The cast restores the sign: bytes FF FF are -1, not 65535.
        const int s = static_cast<std::int16_t>(u16_at(wav, 44 + 2 * i));
        peak = std::max(peak, std::abs(s));
        energy += static_cast<double>(s) * s;
    }
    EXPECT_GT(peak, 2000) << "speech, not silence";
    // The root mean square needs sound throughout, where a single click would satisfy the peak
    // check.
    EXPECT_GT(std::sqrt(energy / static_cast<double>(n)), 100.0);
}

TEST_F(PulseRecorderTest, DefaultChoiceRecordsTheDefaultSource) {
    auto started = rec.start(app, "");
    ASSERT_TRUE(started) << started.error().detail;
    std::this_thread::sleep_for(300ms);
    const auto stopped = rec.stop();
    ASSERT_TRUE(stopped);
    EXPECT_GT(stopped->raw_samples, 1600u) << "at least 0.1 s of (silent) samples";
    EXPECT_FALSE(rec.is_recording());
}

TEST_F(PulseRecorderTest, UnknownNameIsDeviceGone) {
    const auto started = rec.start(app, "No Such Mic");
    ASSERT_FALSE(started);
    // The error carries the requested name, and start fails rather than falling back to the
    // default source.
    EXPECT_EQ(started.error(), recorder::device_gone("No Such Mic"));
}

TEST_F(PulseRecorderTest, MissingSourceReadsAsUnavailable) {
    platform::AudioDevice gone;
    gone.id = "no_such_source";
    // Calls the backend directly with an id that no listing supplied, so the failure comes from
    // opening the stream and not from the lookup by name.
    const auto opened = audio->open_input(gone, {1, 16000, "i16"}, [](auto) {}, [](auto&) {});
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("not found"), std::string::npos) << opened.error();
    EXPECT_EQ(error_msg::microphone(recorder::stream_error(opened.error())),
              l10n::t("notify.mic.unavailable"));
}

TEST_F(PulseRecorderTest, DeviceRemovedWhileRecordingIsLoggedAndStopStillWorks) {
    // A separate source is loaded so that removing it leaves "Test Mic" in place for other tests.
    // pactl prints the module's index, which the unload below needs.
    const std::string module = output_of(
        R"(pactl load-module module-remap-source source_name=sparemic master=nullsink.monitor )"
        R"("source_properties='device.description=\"Spare Mic\"'")");
    ASSERT_FALSE(module.empty());
    auto started = rec.start(app, "Spare Mic");
    ASSERT_TRUE(started) << started.error().detail;
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(wait_exit(spawn({"pactl", "unload-module", module})), 0);

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The error may be logged some time after the unload returns, so the log is polled for up to
    // five seconds. The loop also ends on timeout, hence the check after it.
    while (log().find("[recorder] stream error: ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(log().find("[wendrix_lib::recorder][ERROR] [recorder] stream error: "),
              std::string::npos)
        << log();
    EXPECT_TRUE(rec.is_recording()) << "only logged; the recording ends at stop";
    const auto stopped = rec.stop();
    ASSERT_TRUE(stopped);
    // What was captured before the source went away is kept.
    EXPECT_GT(stopped->raw_samples, 0u);
}

}  // namespace
