#pragma once
// The part of sherpa-onnx's C interface this program calls (the library ships no header).
// The record layout is the library's 1.13 one; the asserts below stop a build whose idea of
// it drifts, and the version is checked at run time before the first load.
#include <cstddef>
#include <cstdint>

extern "C" {

struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;

struct SherpaOnnxFeatureConfig {
    std::int32_t sample_rate;
    std::int32_t feature_dim;
};

struct SherpaOnnxOfflineModelConfig {
    // Transducer files.
    const char* encoder;
    const char* decoder;
    const char* joiner;
    // Paraformer, NeMo CTC, Whisper and TDNN files and options: not used here.
    const void* other_models[9];
    const char* tokens;
    std::int32_t num_threads;
    std::int32_t debug;
    const char* provider;
    const char* model_type;
    // Modeling unit, vocabularies and the other model families: not used here.
    const void* reserved[47];
};

struct SherpaOnnxOfflineLMConfig {
    const char* model;
    float scale;
};

struct SherpaOnnxOfflineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOfflineModelConfig model_config;
    SherpaOnnxOfflineLMConfig lm_config;
    const char* decoding_method;
    std::int32_t max_active_paths;
    // Hotwords, rule files, blank penalty and homophone replacement: not used here.
    const void* reserved[8];
};

const char* SherpaOnnxGetVersionStr();
const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(const SherpaOnnxOfflineRecognizerConfig* config);
void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* recognizer);
const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer);
void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* stream);
void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* stream, std::int32_t sample_rate,
                                     const float* samples, std::int32_t n);
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer, const SherpaOnnxOfflineStream* stream);
const char* SherpaOnnxGetOfflineStreamResultAsJson(const SherpaOnnxOfflineStream* stream);
void SherpaOnnxDestroyOfflineStreamResultJson(const char* json);

}  // extern "C"

static_assert(sizeof(SherpaOnnxOfflineRecognizerConfig) == 608);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config) + offsetof(SherpaOnnxOfflineModelConfig, tokens) == 104);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config) + offsetof(SherpaOnnxOfflineModelConfig, model_type) == 128);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, decoding_method) == 528);

namespace local_asr {
// The library version this program was built and tested against.
inline constexpr const char* kSherpaVersion = "1.13.8";
}  // namespace local_asr
