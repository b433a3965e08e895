// Recorder::stop for a 10-minute stereo recording: taking the samples, resampling them to
// 16 kHz and building the WAV image. Only stop is timed; the recording is fed beforehand
// through the real capture callback. Argument: the capture rate in Hz.
// BM_PlainStop does the same work the plain way (one contiguous copy of the samples, then
// resample_linear, then encode_wav_i16) as the yardstick measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "../tests/support/fake_audio.h"
#include "log.h"
#include "platform/app.h"
#include "recorder/capture.h"
#include "recorder/recorder.h"
#include "recorder/resample.h"
#include "recorder/wav.h"

namespace {

constexpr int kSeconds = 600;

// 10 ms of a stereo signal at `rate`, fed over and over.
std::vector<float> stereo_block(std::uint32_t rate) {
    const std::size_t frames = rate / 100;
    std::vector<float> block(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        block[2 * i] = 0.4f * std::sin(static_cast<float>(i) * 0.07f);
        block[2 * i + 1] = 0.3f * std::sin(static_cast<float>(i) * 0.011f);
    }
    return block;
}

void BM_RecorderStop(benchmark::State& state) {
    logging::configure({.to_stdout = false, .file = std::nullopt, .cap = logging::kFileCap, .clock = {}});
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    testing_support::FakeAudio audio;
    audio.default_device = testing_support::audio_device("mic", "Mic", {{2, rate, rate, "f32"}});
    platform::App app{platform::Services{.audio = &audio}};
    const auto bytes = testing_support::sample_bytes(stereo_block(rate));

    for (auto _ : state) {
        recorder::Recorder rec;
        if (!rec.start(app, "")) {
            state.SkipWithError("start failed");
            return;
        }
        for (int i = 0; i < kSeconds * 100; ++i) audio.feed(bytes);

        const auto t0 = std::chrono::steady_clock::now();
        auto stopped = rec.stop();
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(stopped);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

void BM_PlainStop(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto block = stereo_block(rate);
    for (auto _ : state) {
        recorder::SampleBuffer buffer;
        for (int i = 0; i < kSeconds * 100; ++i)
            recorder::capture_into(buffer, std::span<const float>(block), 2);

        const auto t0 = std::chrono::steady_clock::now();
        recorder::SampleChunks taken = std::exchange(buffer.samples, {});
        const std::vector<std::int16_t> samples = taken.to_vector();
        auto wav = recorder::encode_wav_i16(recorder::resample_linear(samples, rate, 16000), 16000);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(wav);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

BENCHMARK(BM_RecorderStop)->Arg(48000)->Arg(44100)->Arg(16000)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PlainStop)->Arg(48000)->Arg(44100)->Arg(16000)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
