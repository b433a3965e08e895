/*
 * Drives the recorder through a fake audio service: a test sets the devices, starts a recording,
 * feeds sample blocks as the capture side would, and checks what stop returns. The fake notes the
 * opened streams and counts the live ones, which shows the device and configuration chosen and
 * whether a stream was released. The log capture shows what was reported. Blocks reach a recording
 * only between a successful start and the stop that ends it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "platform/app.h"
#include "recorder/recorder.h"
#include "recorder/wav.h"
#include "support/fake_audio.h"
#include "support/files.h"

namespace {

using platform::AudioConfigRange;
using recorder::RecorderError;
using testing_support::audio_device;
using testing_support::sample_bytes;
using Samples = std::vector<std::int16_t>;

// The range includes 16000 Hz, the rate of the finished WAV, so recordings made with it need no
// resampling.
const std::vector<AudioConfigRange> kMono16k = {{1, 8000, 48000, "i16"}};

// Reads the samples back from a WAV image with a 44-byte header, low byte first: bytes 0x01 0x80
// give 0x8001, which is -32767. The image must hold at least the header, since the size
// subtraction is unsigned.
Samples wav_samples(const std::vector<std::uint8_t>& wav) {
    Samples out((wav.size() - 44) / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(wav[44 + 2 * i] | (wav[45 + 2 * i] << 8));
    return out;
}

class RecorderTest : public ::testing::Test {
protected:
    std::string log() const { return capture.text(); }
    std::expected<void, RecorderError> start(const std::string& name) {
        return recorder.start(app, name);
    }
    std::string opened_id(std::size_t i = 0) const {
        return i < audio.opened.size() ? audio.opened[i].device.id : "nothing opened";
    }

    // The order of these members matters. The app holds a pointer to the fake, and members are
    // destroyed in reverse, so the recorder goes before the app and the audio it may still be
    // using.
    testing_support::FakeAudio audio;
    platform::App app{platform::Services{.audio = &audio}};
    recorder::Recorder recorder;
    testing_support::LogCapture capture;
};

TEST_F(RecorderTest, RecordsAndStopsIntoA16kWav) {
    audio.default_device = audio_device("mic", "Mic", kMono16k);
    ASSERT_TRUE(start(""));
    EXPECT_TRUE(recorder.is_recording());
    ASSERT_EQ(audio.opened.size(), 1u);
    EXPECT_EQ(audio.opened[0].config.channels, 1);
    // The device offers 8000 to 48000 Hz, and the recorder picks 16000 from that range.
    EXPECT_EQ(audio.opened[0].config.rate, 16000u);
    EXPECT_EQ(audio.opened[0].config.format, "i16");
    EXPECT_NE(log().find("[wendrix_lib::recorder][INFO] recording started: 1 ch @ 16000 Hz\n"),
              std::string::npos)
        << log();

    ASSERT_TRUE(audio.feed(sample_bytes(Samples{16384, -32768})));
    ASSERT_TRUE(audio.feed(sample_bytes(Samples{2})));
    const auto stopped = recorder.stop();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(recorder.is_recording());
    EXPECT_EQ(audio.live_streams, 0);
    EXPECT_EQ(stopped->raw_samples, 3u);
    EXPECT_EQ(stopped->capture_rate, 16000u);
    // The expected values fit a division by 32768, a multiplication by 32767 and a cast that
    // truncates: 16384 becomes 0.5, then 16383.5, then 16383. Likewise 2 becomes 1.99994 and ends
    // as 1, and -32768 becomes -32767.
    EXPECT_EQ(stopped->wav, recorder::encode_wav_i16(Samples{16383, -32767, 1}, 16000));
    EXPECT_GT(stopped->duration.count(), 0);
    EXPECT_FALSE(recorder.stop()) << "stopping twice";
}

TEST_F(RecorderTest, StereoAt48kIsMixedAndResampled) {
    // The only rate on offer is 48000 Hz, so this recording has to go through the resampler.
    audio.default_device = audio_device("mic", "Mic", {{2, 48000, 48000, "f32"}});
    ASSERT_TRUE(start(""));
    EXPECT_NE(log().find("recording started: 2 ch @ 48000 Hz"), std::string::npos);
    // Interleaved stereo: the left channel is constant and the right one rises from frame to
    // frame, so a swapped frame or a wrong mix changes the output.
    std::vector<float> block;
    for (int i = 0; i < 480; ++i) {
        block.push_back(0.5f);
        block.push_back(static_cast<float>(i) / 480.0f);
    }
    ASSERT_TRUE(audio.feed(sample_bytes(block)));
    const auto stopped = recorder.stop();
    ASSERT_TRUE(stopped);
    // Samples are counted after mixing, one for each frame, though the block holds 960 floats.
    EXPECT_EQ(stopped->raw_samples, 480u);
    EXPECT_EQ(stopped->capture_rate, 48000u);
    const Samples out = wav_samples(stopped->wav);
    ASSERT_EQ(out.size(), 160u);
    // Output i is frame 3i: the mean of 0.5 and 3i/480.
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Worked in float so that truncation falls on the same integer as in the recorder. For i =
        // 80 the right channel is 240 / 480 = 0.5, the mean is 0.5, and the sample is 16383.
        const float mean = (-0.0f + 0.5f + static_cast<float>(3 * i) / 480.0f) / 2.0f;
        ASSERT_EQ(out[i], static_cast<std::int16_t>(mean * 32767.0f)) << i;
    }
}

TEST_F(RecorderTest, StartWhileRecordingKeepsTheFirstRecording) {
    audio.default_device = audio_device("mic", "Mic", kMono16k);
    ASSERT_TRUE(start(""));
    ASSERT_TRUE(audio.feed(sample_bytes(Samples{100})));
    // A second start succeeds without opening another stream, even with another device name. The
    // samples fed before and after it end up in the same recording.
    ASSERT_TRUE(start("Other"));
    EXPECT_EQ(audio.opened.size(), 1u);
    ASSERT_TRUE(audio.feed(sample_bytes(Samples{200})));
    const auto stopped = recorder.stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->raw_samples, 2u);
}

// Stop gives no value when idle, but a started recording that received nothing still gives a valid
// result: a WAV of 44 header bytes with no samples.
TEST_F(RecorderTest, StoppedBeforeAnyBlockIsAnEmptyRecording) {
    EXPECT_FALSE(recorder.stop()) << "idle";
    audio.default_device = audio_device("mic", "Mic", kMono16k);
    ASSERT_TRUE(start(""));
    const auto stopped = recorder.stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->raw_samples, 0u);
    EXPECT_EQ(stopped->wav.size(), 44u);
}

// A count of 0 cannot divide a block into frames, so mixing and the log line use 1, while the
// stream is opened with the 0 the device gave. Two samples fed in are then two samples recorded.
TEST_F(RecorderTest, ZeroChannelConfigurationIsMixedAsOne) {
    audio.default_device = audio_device("mic", "Mic", {{0, 8000, 48000, "i16"}});
    ASSERT_TRUE(start(""));
    EXPECT_EQ(audio.opened[0].config.channels, 0) << "opened with the configuration's own count";
    EXPECT_NE(log().find("recording started: 1 ch @ 16000 Hz"), std::string::npos);
    ASSERT_TRUE(audio.feed(sample_bytes(Samples{16384, 16384})));
    EXPECT_EQ(recorder.stop()->raw_samples, 2u);
}

// One case of device selection. An empty default means the system has none, and an error in the
// device list means the devices could not be listed at all. The wanted result is either the id of
// the device opened or the exact error.
struct ChoiceRow {
    std::string label;
    std::string setting;
    std::optional<platform::AudioDevice> default_device;
    std::expected<std::vector<platform::AudioDevice>, std::string> devices;
    std::expected<std::string, RecorderError> want;  // the opened device's id
};

// A setting that is not blank selects input devices by name and takes the first usable one, with
// no fallback to the default. A blank setting tries the default device first, then the others in
// list order.
TEST_F(RecorderTest, DeviceChoice) {
    auto dev = [](std::string id, std::optional<std::string> name,
                  std::vector<AudioConfigRange> ranges = kMono16k) {
        return audio_device(std::move(id), std::move(name), std::move(ranges));
    };
    // The recorder does not take u64 samples, so a device offering nothing else counts as
    // unusable.
    const std::vector<AudioConfigRange> unusable = {{1, 8000, 48000, "u64"}};
    // It has the wanted name and a usable format, so the input flag alone rules it out.
    auto output_only = dev("speaker", "USB Mic");
    output_only.input = false;
    auto unreadable = dev("broken", "USB Mic");
    unreadable.configs = std::unexpected("cannot read");
    using V = std::vector<platform::AudioDevice>;

    // White space is trimmed from the setting but not from device names: "  Gone  " is reported as
    // "Gone", while a device called " USB Mic " does not match "USB Mic". A setting of one space
    // trims to nothing and behaves like the empty one.
    const std::vector<ChoiceRow> rows = {
        {"trimmed name, Unicode white space included", " \t\u3000USB Mic\u00A0\n", dev("mic", "Mic"),
         V{dev("a", "Built-in"), dev("usb", "USB Mic")}, "usb"},
        {"a device whose own name has white space does not match", "USB Mic", std::nullopt,
         V{dev("padded", " USB Mic "), dev("usb", "USB Mic")}, "usb"},
        {"same name twice, first unusable", "USB Mic", std::nullopt,
         V{dev("first", "USB Mic", unusable), dev("second", "USB Mic")}, "second"},
        {"unreadable configurations are unusable", "USB Mic", std::nullopt,
         V{unreadable, dev("second", "USB Mic")}, "second"},
        {"output devices are not walked", "USB Mic", std::nullopt, V{output_only},
         std::unexpected(recorder::device_gone("USB Mic"))},
        {"a device without a name never matches", "anon", std::nullopt,
         V{dev("anon", std::nullopt)}, std::unexpected(recorder::device_gone("anon"))},
        {"absent name gives DeviceGone even with a default", "  Gone  ", dev("mic", "Mic"),
         V{dev("mic", "Mic")}, std::unexpected(recorder::device_gone("Gone"))},
        {"present but unusable gives SampleFormat with the name", "USB Mic", dev("mic", "Mic"),
         V{dev("usb", "USB Mic", unusable), dev("mic", "Mic")},
         std::unexpected(recorder::sample_format_error("USB Mic"))},
        {"unreadable device list with a name", "USB Mic", dev("mic", "Mic"),
         std::unexpected("server gone"), std::unexpected(recorder::device_gone("USB Mic"))},
        {"default device first", "", dev("mic", "Mic"), V{dev("a", "A"), dev("mic", "Mic")}, "mic"},
        {"unusable default, next device in list order", "", dev("mic", "Mic", unusable),
         V{dev("mic", "Mic", unusable), dev("a", "A", unusable), dev("b", "B")}, "b"},
        {"no default, list order", "", std::nullopt, V{dev("a", "A"), dev("b", "B")}, "a"},
        {"list fails, default alone", "", dev("mic", "Mic"), std::unexpected("no list"), "mic"},
        {"no default, empty list", "", std::nullopt, V{}, std::unexpected(recorder::no_device())},
        {"no default, list fails", " ", std::nullopt, std::unexpected("no list"),
         std::unexpected(recorder::no_device())},
        {"nothing usable", "", dev("mic", "Mic", unusable), V{dev("a", "A", unusable)},
         std::unexpected(recorder::sample_format_error("no PCM/float-capable input device"))},
    };
    for (const ChoiceRow& r : rows) {
        // Each row gets its own fake and recorder, so no stream or opened device carries over. The
        // recorder is declared last and so is destroyed first, while the fake it records from
        // still exists.
        testing_support::FakeAudio fake;
        fake.default_device = r.default_device;
        fake.device_list = r.devices;
        platform::App local{platform::Services{.audio = &fake}};
        recorder::Recorder rec;
        const auto started = rec.start(local, r.setting);
        if (r.want) {
            ASSERT_TRUE(started) << r.label << ": " << started.error().detail;
            ASSERT_EQ(fake.opened.size(), 1u) << r.label;
            EXPECT_EQ(fake.opened[0].device.id, *r.want) << r.label;
            EXPECT_TRUE(rec.is_recording()) << r.label;
        } else {
            ASSERT_FALSE(started) << r.label;
            EXPECT_EQ(started.error(), r.want.error()) << r.label << ": " << started.error().detail;
            // A refused choice must be settled before any stream is opened.
            EXPECT_TRUE(fake.opened.empty()) << r.label;
            EXPECT_FALSE(rec.is_recording()) << r.label;
        }
    }
}

TEST_F(RecorderTest, OpenAndStartFailuresAreStreamErrorsAndLeaveItIdle) {
    audio.default_device = audio_device("mic", "Mic", kMono16k);
    audio.open_error = "Access denied (permission denied)";
    auto started = start("");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), recorder::stream_error("Access denied (permission denied)"));
    EXPECT_FALSE(recorder.is_recording());

    // With opening allowed again, the second attempt gets as far as starting the stream. It uses
    // the same recorder, which shows that the first failure left it fit for another start.
    audio.open_error.reset();
    audio.start_error = "Device or resource busy";
    started = start("");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), recorder::stream_error("Device or resource busy"));
    EXPECT_FALSE(recorder.is_recording());
    EXPECT_EQ(audio.live_streams, 0) << "the stream that failed to start is dropped";
    // The message is written only once the stream runs, so neither failed attempt may leave it in
    // the log.
    EXPECT_EQ(log().find("recording started"), std::string::npos);
}

TEST_F(RecorderTest, StreamErrorsAreLoggedAndTheRecordingGoesOn) {
    audio.default_device = audio_device("mic", "Mic", kMono16k);
    ASSERT_TRUE(start(""));
    ASSERT_TRUE(audio.fail("device unplugged"));
    EXPECT_NE(log().find("[wendrix_lib::recorder][ERROR] [recorder] stream error: device unplugged\n"),
              std::string::npos)
        << log();
    EXPECT_TRUE(recorder.is_recording());
    // A block that arrives after the error still counts, so the stream and its callback were kept.
    ASSERT_TRUE(audio.feed(sample_bytes(Samples{1})));
    EXPECT_EQ(recorder.stop()->raw_samples, 1u);
}

// The capture thread keeps delivering while stop runs: stop ends the callbacks first, so
// nothing races with taking the samples, and every delivered block is in the recording.
TEST_F(RecorderTest, StopWhileTheCaptureThreadDelivers) {
    audio.default_device = audio_device("mic", "Mic", kMono16k);
    audio.feed_block = sample_bytes(Samples(160, 1000));
    audio.feed_every = std::chrono::microseconds(200);
    // The same recorder is started and stopped repeatedly, so that stop meets the delivering
    // thread at different moments.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(start(""));
        // At one block every 200 microseconds, this leaves time for about ten blocks. The number
        // depends on scheduling, so the checks below do not rely on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto stopped = recorder.stop();
        ASSERT_TRUE(stopped);
        // Blocks are 160 samples long, so a remainder would mean that stop took the samples in the
        // middle of a block.
        EXPECT_EQ(stopped->raw_samples % 160, 0u);
        // No resampling happens at 16000 Hz, so each sample takes two bytes after the header: ten
        // blocks are 1600 samples and 3244 bytes.
        EXPECT_EQ(stopped->wav.size(), 44 + 2 * stopped->raw_samples);
        EXPECT_EQ(audio.live_streams, 0);
    }
}

}  // namespace
