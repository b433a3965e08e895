// The offline recogniser on the stand-in model (tools/make_standin_model.py, in the build
// tree). transcribe_wav_local with the recogniser loaded against the library's C calls on the
// same recogniser settings with the samples already in floats: the difference is what the
// wrapper adds (WAV parsing, conversion, the lock, the files check, reading the result). The
// stand-in model decodes far faster than the real one, so this is the wrapper's worst case.
// Then the model check in a helper process, against loading the same files in this process.
// Last, on a stand-in whose encoder carries WENDRIX_BENCH_ENCODER_MB megabytes of weights (400
// when unset; generated into a scratch directory, so it loads in seconds like the real model):
// the first transcription of a fresh recogniser on an installed model (its check recorded at
// installation) and on a model never checked, against one load of the same files in this
// process. Run with
//   build/bench/bench_local_asr --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "asr/local_asr.h"
#include "asr/model_probe.h"
#include "asr/wav_strict.h"
#include "log.h"
#include "recorder/wav.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using local_asr::LocalAsr;

const fs::path kStandin = WENDRIX_STANDIN_MODEL;
const fs::path kProbe = WENDRIX_PROBE_EXE;

// Copies of the stand-in, so the records of their checks stay out of the build tree.
const testing_support::ScratchDir& scratch() {
    static testing_support::ScratchDir dir;
    return dir;
}
const fs::path& small_model() {
    static const fs::path dir = [] {
        fs::create_directories(scratch() / "small");
        for (const char* name : local_asr::kModelFiles) fs::copy_file(kStandin / name, scratch() / "small" / name);
        return scratch() / "small";
    }();
    return dir;
}
const fs::path kModel = small_model();

// The stand-in with heavy encoder weights; empty when it could not be made.
const fs::path& heavy_model() {
    static const fs::path dir = [] {
        const char* mb = std::getenv("WENDRIX_BENCH_ENCODER_MB");
        const fs::path out = scratch() / "heavy";
        const std::string cmd = "/usr/bin/python3 '" WENDRIX_SOURCE_DIR "/tools/make_standin_model.py' '" + out.string() +
                                "' --encoder-mb " + (mb ? mb : "400");
        return std::system(cmd.c_str()) == 0 ? out : fs::path();
    }();
    return dir;
}

// Noise, then as much silence: the stand-in model hears "hello world".
std::vector<std::int16_t> samples(double seconds) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> noise(-16000, 16000);
    std::vector<std::int16_t> s(static_cast<std::size_t>(seconds * 16000), 0);
    for (std::size_t i = 0; i < s.size() / 2; ++i) s[i] = static_cast<std::int16_t>(noise(gen));
    return s;
}

LocalAsr::Options options() {
    LocalAsr::Options o;
    o.probe = kProbe;
    return o;
}

void count_audio(benchmark::State& state, double seconds) {
    state.counters["audio_s"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TranscribeWavLocal(benchmark::State& state) {
    logging::reset();
    const double seconds = static_cast<double>(state.range(0));
    const auto wav = recorder::encode_wav_i16(samples(seconds), 16000);
    LocalAsr asr(kModel, options());
    if (auto warm = asr.transcribe_wav_local(wav); !warm || *warm != "hello world") {
        state.SkipWithError("the stand-in model did not decode");
        return;
    }
    for (auto _ : state) {
        auto text = asr.transcribe_wav_local(wav);
        benchmark::DoNotOptimize(text);
    }
    count_audio(state, seconds);
}
BENCHMARK(BM_TranscribeWavLocal)->Arg(2)->Arg(15)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(10);

struct RecognizerDeleter {
    void operator()(const SherpaOnnxOfflineRecognizer* r) const { SherpaOnnxDestroyOfflineRecognizer(r); }
};

void BM_RawCApi(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    const auto pcm = samples(seconds);
    std::vector<float> floats(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) floats[i] = static_cast<float>(pcm[i]) / 32768.0f;
    auto config = local_asr::recognizer_config(kModel);
    std::unique_ptr<const SherpaOnnxOfflineRecognizer, RecognizerDeleter> rec(
        SherpaOnnxCreateOfflineRecognizer(&config->raw));
    if (!rec) {
        state.SkipWithError("the stand-in model did not load");
        return;
    }
    const auto n = static_cast<std::int32_t>(floats.size());
    auto decode = [&] {
        const SherpaOnnxOfflineStream* stream = SherpaOnnxCreateOfflineStream(rec.get());
        SherpaOnnxAcceptWaveformOffline(stream, 16000, floats.data(), n);
        SherpaOnnxDecodeOfflineStream(rec.get(), stream);
        const char* json = SherpaOnnxGetOfflineStreamResultAsJson(stream);
        benchmark::DoNotOptimize(json);
        SherpaOnnxDestroyOfflineStreamResultJson(json);
        SherpaOnnxDestroyOfflineStream(stream);
    };
    decode();  // warm, like the wrapper's row
    for (auto _ : state) decode();
    count_audio(state, seconds);
}
BENCHMARK(BM_RawCApi)->Arg(2)->Arg(15)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(10);

// The wrapper's own steps outside the library, measured alone: reading the WAV, converting
// the samples to floats and checking the model files. The rows above differ by this much.
void BM_WrapperStepsAlone(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    const auto wav = recorder::encode_wav_i16(samples(seconds), 16000);
    for (auto _ : state) {
        auto pcm = asr::parse_wav_strict(wav);
        std::vector<float> floats(pcm->samples.size());
        for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(pcm->samples[i]) / 32768.0f;
        benchmark::DoNotOptimize(floats.data());
        benchmark::DoNotOptimize(local_asr::model_files_present(kModel));
    }
}
BENCHMARK(BM_WrapperStepsAlone)->Arg(2)->Arg(15)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The model check: a helper process loads the files and exits.
void BM_ProbeHelper(benchmark::State& state) {
    for (auto _ : state) {
        auto verdict = local_asr::run_probe(kProbe, kModel, std::chrono::seconds(60));
        if (!verdict || !*verdict) {
            state.SkipWithError("the helper did not load the stand-in model");
            break;
        }
    }
}
BENCHMARK(BM_ProbeHelper)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// What the helper does, in this process: create and destroy the recogniser.
void BM_InProcessLoad(benchmark::State& state) {
    auto config = local_asr::recognizer_config(kModel);
    for (auto _ : state) {
        const SherpaOnnxOfflineRecognizer* r = SherpaOnnxCreateOfflineRecognizer(&config->raw);
        if (!r) {
            state.SkipWithError("the stand-in model did not load");
            break;
        }
        SherpaOnnxDestroyOfflineRecognizer(r);
    }
}
BENCHMARK(BM_InProcessLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// What a start pays before its first heavy transcription: one load, in this process.
void BM_HeavyInProcessLoad(benchmark::State& state) {
    if (heavy_model().empty()) return state.SkipWithError("the heavy stand-in could not be made");
    auto config = local_asr::recognizer_config(heavy_model());
    for (auto _ : state) {
        const SherpaOnnxOfflineRecognizer* r = SherpaOnnxCreateOfflineRecognizer(&config->raw);
        if (!r) return state.SkipWithError("the heavy stand-in did not load");
        SherpaOnnxDestroyOfflineRecognizer(r);
    }
}
BENCHMARK(BM_HeavyInProcessLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

// The first transcription of a fresh recogniser (a fresh start): helper when the files carry
// no record of a check, then the load and a decode of 2 s.
void first_heavy_transcription(benchmark::State& state, bool recorded) {
    logging::reset();
    if (heavy_model().empty()) return state.SkipWithError("the heavy stand-in could not be made");
    const auto wav = recorder::encode_wav_i16(samples(2), 16000);
    const fs::path record = heavy_model() / local_asr::kProbeRecordName;
    if (recorded) {
        // As the installer leaves it.
        auto checked = local_asr::check_model(kProbe, heavy_model(), std::chrono::seconds(120));
        if (!checked || !local_asr::write_probe_record(heavy_model(), *checked))
            return state.SkipWithError("the heavy stand-in did not pass its check");
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (!recorded) fs::remove(record);
        state.ResumeTiming();
        LocalAsr asr(heavy_model(), options());
        if (auto text = asr.transcribe_wav_local(wav); !text || *text != "hello world")
            return state.SkipWithError("the heavy stand-in did not decode");
    }
    state.SetLabel(recorded ? "installed: check recorded" : "never checked: helper first");
}
void BM_HeavyFirstTranscription_Installed(benchmark::State& state) { first_heavy_transcription(state, true); }
void BM_HeavyFirstTranscription_Unchecked(benchmark::State& state) { first_heavy_transcription(state, false); }
BENCHMARK(BM_HeavyFirstTranscription_Installed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_HeavyFirstTranscription_Unchecked)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace
