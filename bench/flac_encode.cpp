// FLAC encoding against the flac command-line encoder at the same level on the same audio,
// compared per second of audio ("audio_s" is seconds of audio encoded per second). The
// command's process start and file I/O weigh on the short input (the longest recording the
// Google provider sends, 14.5 s at 16 kHz); on the 10-minute input they vanish, so that row is
// the fair comparison of the encoders themselves.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "asr/flac.h"
#include "recorder/wav.h"

namespace {

// Something like speech: a few wandering partials under a syllable-rate envelope, plus noise.
std::vector<std::int16_t> speech_like(std::size_t n) {
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, 200);
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        double t = i / 16000.0;
        double env = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
        double f0 = 140 + 30 * std::sin(2 * M_PI * 0.7 * t);
        double v = 0;
        for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * f0 * h * t) / h;
        s[i] = static_cast<std::int16_t>(std::clamp(6000 * env * v + noise(rng), -32768.0, 32767.0));
    }
    return s;
}

constexpr std::int64_t kShort = 232000;      // 14.5 s
constexpr std::int64_t kLong = 16000 * 600;  // 10 min

const std::vector<std::int16_t>& audio(std::int64_t samples) {
    static const auto shorter = speech_like(kShort);
    static const auto longer = speech_like(kLong);
    return samples == kShort ? shorter : longer;
}

void count_audio(benchmark::State& state, std::int64_t samples) {
    state.counters["audio_s"] =
        benchmark::Counter(static_cast<double>(samples) / 16000.0 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_EncodePcmToFlac(benchmark::State& state) {
    const auto& pcm = audio(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto flac = asr::encode_pcm_to_flac(pcm, 16000);
        bytes = flac.size();
        benchmark::DoNotOptimize(flac);
    }
    count_audio(state, state.range(0));
    state.SetLabel(std::to_string(bytes / 1024) + " KiB");
}
BENCHMARK(BM_EncodePcmToFlac)->Arg(kShort)->Arg(kLong)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the flac tool at level 5.
void BM_FlacCommandLine(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("wendrix-bench-flac-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto wav = recorder::encode_wav_i16(audio(state.range(0)), 16000);
    std::ofstream(dir / "in.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), wav.size());
    const std::string cmd = "flac -5 -b 4096 --silent -f -o '" + (dir / "out.flac").string() + "' '" +
                            (dir / "in.wav").string() + "'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("flac not available");
    fs::remove_all(dir);
    count_audio(state, state.range(0));
    state.SetLabel("process start included");
}
BENCHMARK(BM_FlacCommandLine)->Arg(kShort)->Arg(kLong)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
