#include "asr/local_asr.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include <nlohmann/json.hpp>

#include "asr/model_probe.h"
#include "asr/wav_strict.h"
#include "log.h"
#include "platform/http.h"
#include "recorder/resample.h"
#include "util/json_limits.h"
#include "util/text.h"

namespace local_asr {

namespace fs = std::filesystem;
using asr::AsrError;
using Kind = asr::AsrError::Kind;

namespace {

// Paths as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& p) { return platform::utf8_lossy(p.native()); }

// The path between double quotes with special characters escaped.
std::string quoted(const fs::path& p) {
    std::string out = "\"";
    for (unsigned char c : path_text(p)) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
                else out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

// The library's result object: a string "text", a list of strings "tokens", and optional
// lists of numbers "timestamps" and "durations".
std::optional<std::string> result_text(const char* json) {
    if (!json) return std::nullopt;
    auto parsed = util::parse_json(platform::utf8_lossy(json));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& doc = *parsed;
    auto text = doc.find("text");
    auto tokens = doc.find("tokens");
    if (text == doc.end() || !text->is_string() || tokens == doc.end() || !tokens->is_array()) return std::nullopt;
    for (const auto& t : *tokens)
        if (!t.is_string()) return std::nullopt;
    for (const char* key : {"timestamps", "durations"}) {
        auto it = doc.find(key);
        if (it == doc.end()) continue;
        if (!it->is_array()) return std::nullopt;
        for (const auto& v : *it)
            if (!v.is_number()) return std::nullopt;
    }
    return text->get<std::string>();
}

struct StreamDeleter {
    void operator()(const SherpaOnnxOfflineStream* s) const { SherpaOnnxDestroyOfflineStream(s); }
};

}  // namespace

bool model_files_present(const fs::path& dir) {
    for (const char* name : kModelFiles) {
        struct stat st{};
        if (::stat((dir / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    }
    return true;
}

unsigned thread_count(std::optional<unsigned> available) {
    if (!available || *available == 0) return 2;
    return std::min(*available, 4u);
}

std::optional<unsigned> available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) return static_cast<unsigned>(online);
    return std::nullopt;
}

std::unique_ptr<RecognizerConfig> recognizer_config(const fs::path& model_dir) {
    auto owned = std::make_unique<RecognizerConfig>();
    RecognizerConfig& c = *owned;
    c.encoder = path_text(model_dir / kModelFiles[0]);
    c.decoder = path_text(model_dir / kModelFiles[1]);
    c.joiner = path_text(model_dir / kModelFiles[2]);
    c.tokens = path_text(model_dir / kModelFiles[3]);
    auto& r = c.raw;
    r.feat_config.sample_rate = 16000;
    r.feat_config.feature_dim = 80;
    r.model_config.encoder = c.encoder.c_str();
    r.model_config.decoder = c.decoder.c_str();
    r.model_config.joiner = c.joiner.c_str();
    r.model_config.tokens = c.tokens.c_str();
    r.model_config.num_threads = static_cast<std::int32_t>(thread_count(available_processors()));
    r.model_config.debug = 0;
    r.model_config.model_type = "nemo_transducer";
    r.decoding_method = "greedy_search";
    r.max_active_paths = 4;
    return owned;
}

bool idle_expired(std::chrono::steady_clock::time_point last, std::chrono::steady_clock::time_point now) {
    if (now <= last) return false;
    return std::chrono::duration_cast<std::chrono::seconds>(now - last) >= kIdleLimit;
}

void LocalAsr::Deleter::operator()(const SherpaOnnxOfflineRecognizer* r) const {
    SherpaOnnxDestroyOfflineRecognizer(r);
}

LocalAsr::LocalAsr(fs::path model_dir, Options options)
    : model_dir_(std::move(model_dir)), options_(std::move(options)) {}

LocalAsr::~LocalAsr() = default;

std::chrono::steady_clock::time_point LocalAsr::now() const {
    return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

bool LocalAsr::loaded() const {
    std::lock_guard lock(mu_);
    return recognizer_ != nullptr;
}

std::expected<ModelStamp, ProbeFailure> LocalAsr::check(const fs::path& dir) const {
    return check_model(options_.probe.empty() ? default_probe_path() : options_.probe, dir, options_.probe_limit);
}

void LocalAsr::unload() {
    std::lock_guard lock(mu_);
    recognizer_.reset();
    last_used_.reset();
}

std::expected<void, AsrError> LocalAsr::load_locked() {
    const auto failed = std::unexpected(AsrError::of(Kind::ModelLoadFailed));
    if (!version_checked_) {
        const char* version = SherpaOnnxGetVersionStr();
        if (!version || std::strcmp(version, kSherpaVersion) != 0) {
            logging::error(kLogTarget, "[local-asr] sherpa-onnx {} found, {} expected", version ? version : "(none)",
                           kSherpaVersion);
            return failed;
        }
        version_checked_ = true;
    }
    const auto started = std::chrono::steady_clock::now();

    // The helper loads these files first: a damaged model must end it, not us. Files it has
    // loaded before, here or at their installation, are not loaded twice.
    const auto stamp = stamp_model(model_dir_);
    if (!stamp) return std::unexpected(AsrError::of(Kind::ModelMissing));
    if (probed_ != stamp) {
        if (read_probe_record(model_dir_) == stamp) {
            probed_ = stamp;
        } else {
            auto checked = check(model_dir_);
            if (!checked) {
                if (checked.error().helper_ran)
                    logging::error(kLogTarget, "[local-asr] recognizer create() failed for {}", quoted(model_dir_));
                else
                    logging::error(kLogTarget, "[local-asr] model probe failed: {}", checked.error().why);
                return failed;
            }
            probed_ = *checked;
            if (auto written = write_probe_record(model_dir_, *checked); !written)
                logging::warn(kLogTarget, "[local-asr] probe record not written: {}", written.error());
        }
    }

    const SherpaOnnxOfflineRecognizer* raw = nullptr;
    try {
        auto config = recognizer_config(model_dir_);
        raw = SherpaOnnxCreateOfflineRecognizer(&config->raw);
    } catch (...) {
        raw = nullptr;
    }
    if (!raw) {
        logging::error(kLogTarget, "[local-asr] recognizer create() failed for {}", quoted(model_dir_));
        return failed;
    }
    recognizer_.reset(raw);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    logging::info(kLogTarget, "[local-asr] recognizer loaded in {} ms", ms.count());
    return {};
}

std::expected<std::string, AsrError> LocalAsr::transcribe_wav_local(std::span<const std::uint8_t> wav) {
    // Reading, resampling and conversion happen before the lock.
    auto pcm = asr::parse_wav_strict(wav);
    if (!pcm) return std::unexpected(pcm.error());
    // The library counts samples in 32 bits.
    const std::uint64_t expected_count =
        pcm->sample_rate == 0 ? 0 : static_cast<std::uint64_t>(pcm->samples.size()) * 16000 / pcm->sample_rate;
    if (expected_count >= static_cast<std::uint64_t>(INT32_MAX))
        return std::unexpected(AsrError::bad_response(std::string(asr::kHintWavDataChunk)));
    // Without a model nothing is worth resampling (a low declared rate multiplies the samples).
    if (!model_files_present(model_dir_)) return std::unexpected(AsrError::of(Kind::ModelMissing));
    std::vector<std::int16_t> resampled;
    std::span<const std::int16_t> samples = pcm->samples;
    if (pcm->sample_rate != 16000) {
        resampled = recorder::resample_linear(pcm->samples, pcm->sample_rate, 16000);
        samples = resampled;
    }
    std::vector<float> floats(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) floats[i] = static_cast<float>(samples[i]) / 32768.0f;
    if (floats.size() > static_cast<std::size_t>(INT32_MAX))
        return std::unexpected(AsrError::bad_response(std::string(asr::kHintWavDataChunk)));

    std::lock_guard lock(mu_);
    if (!model_files_present(model_dir_)) return std::unexpected(AsrError::of(Kind::ModelMissing));

    if (last_used_ && idle_expired(*last_used_, now())) {
        logging::info(kLogTarget, "[local-asr] idle TTL exceeded — unloading recognizer");
        recognizer_.reset();
        last_used_.reset();
    }
    if (!recognizer_) {
        if (auto loaded = load_locked(); !loaded) return std::unexpected(loaded.error());
    }

    std::optional<std::string> text;
    const auto started = std::chrono::steady_clock::now();
    try {
        std::unique_ptr<const SherpaOnnxOfflineStream, StreamDeleter> stream(
            SherpaOnnxCreateOfflineStream(recognizer_.get()));
        if (stream) {
            SherpaOnnxAcceptWaveformOffline(stream.get(), 16000, floats.data(), static_cast<std::int32_t>(floats.size()));
            SherpaOnnxDecodeOfflineStream(recognizer_.get(), stream.get());
            const char* json = SherpaOnnxGetOfflineStreamResultAsJson(stream.get());
            text = result_text(json);
            if (json) SherpaOnnxDestroyOfflineStreamResultJson(json);
        }
    } catch (...) {
        text.reset();
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    last_used_ = now();
    logging::info(kLogTarget, "[local-asr] decoded {:.2f}s audio in {} ms",
                  static_cast<double>(floats.size()) / 16000.0, ms.count());
    if (!text) {
        logging::error(kLogTarget, "[local-asr] get_result() returned None");
        return std::unexpected(AsrError::of(Kind::ModelLoadFailed));
    }
    std::string words = util::collapse_space(*text);
    if (words.empty()) return std::unexpected(AsrError::of(Kind::NoSpeech));
    return words;
}

}  // namespace local_asr
