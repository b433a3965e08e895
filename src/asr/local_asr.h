#pragma once
// The offline recogniser (sherpa-onnx), kept by the application handle as managed state.
// Loaded on first use, kept while used, and loaded afresh when a use comes 300 s or more
// after the previous decode.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asr/error.h"
#include "asr/model_probe.h"
#include "asr/sherpa_api.h"

namespace local_asr {

inline constexpr std::array<const char*, 4> kModelFiles = {"encoder.int8.onnx", "decoder.int8.onnx",
                                                          "joiner.int8.onnx", "tokens.txt"};
inline constexpr std::chrono::seconds kIdleLimit{300};
inline constexpr std::string_view kLogTarget = "wendrix_lib::local_asr";

// Whether the four model files are regular files (links followed) in `dir`.
bool model_files_present(const std::filesystem::path& dir);

// Processors this process may run on, at most 4; 2 when the system cannot tell.
unsigned thread_count(std::optional<unsigned> available);
std::optional<unsigned> available_processors();

// The recogniser configuration; it owns the texts the raw record points into, so it stays put
// (held by pointer) until the recogniser is created.
struct RecognizerConfig {
    RecognizerConfig() = default;
    RecognizerConfig(const RecognizerConfig&) = delete;
    RecognizerConfig& operator=(const RecognizerConfig&) = delete;
    std::string encoder, decoder, joiner, tokens;
    SherpaOnnxOfflineRecognizerConfig raw{};
};
std::unique_ptr<RecognizerConfig> recognizer_config(const std::filesystem::path& model_dir);

// The whole-seconds idle rule: 299.999 s keeps the recogniser, 300 s discards it.
bool idle_expired(std::chrono::steady_clock::time_point last, std::chrono::steady_clock::time_point now);

class LocalAsr {
public:
    struct Options {
        std::function<std::chrono::steady_clock::time_point()> now;  // steady clock when empty
        std::filesystem::path probe;  // the helper; beside the executable when empty
        std::chrono::milliseconds probe_limit{120000};
    };

    explicit LocalAsr(std::filesystem::path model_dir) : LocalAsr(std::move(model_dir), Options{}) {}
    LocalAsr(std::filesystem::path model_dir, Options options);
    ~LocalAsr();
    LocalAsr(const LocalAsr&) = delete;
    LocalAsr& operator=(const LocalAsr&) = delete;

    const std::filesystem::path& model_dir() const { return model_dir_; }

    // Blocking; runs on the blocking pool, never on a worker.
    std::expected<std::string, asr::AsrError> transcribe_wav_local(std::span<const std::uint8_t> wav);
    // Drops the recogniser; waits for a running decode.
    void unload();
    bool loaded() const;
    // Checks model files with this recogniser's helper (see model_probe.h); the installer
    // checks freshly unpacked files and records them, so their first use needs no check.
    std::expected<ModelStamp, ProbeFailure> check(const std::filesystem::path& dir) const;

private:
    struct Deleter {
        void operator()(const SherpaOnnxOfflineRecognizer* r) const;
    };
    using Recognizer = std::unique_ptr<const SherpaOnnxOfflineRecognizer, Deleter>;

    std::expected<void, asr::AsrError> load_locked();
    std::chrono::steady_clock::time_point now() const;

    const std::filesystem::path model_dir_;
    const Options options_;
    mutable std::mutex mu_;
    Recognizer recognizer_;
    std::optional<std::chrono::steady_clock::time_point> last_used_;
    bool version_checked_ = false;
    // The files the helper last loaded; a failure is never kept, so the next use checks again.
    std::optional<ModelStamp> probed_;
};

}  // namespace local_asr
