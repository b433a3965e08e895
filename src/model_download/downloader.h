#pragma once
// The offline model on demand: state shared by the four model commands and the download run,
// the file layout under the models root, and the commands themselves.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "model_download/install.h"

namespace platform { class App; }

namespace model_download {

inline constexpr std::string_view kLogTarget = "wendrix_lib::model_download";
inline constexpr const char* kArchiveName = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2";
inline constexpr const char* kSourceUrl =
    "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"
    "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2";
inline constexpr std::uint64_t kMinFreeSpace = 1400000000;
// The published archive, as independent catalogues list it.
inline constexpr std::uint64_t kArchiveSize = 487211443;
inline constexpr const char* kArchiveSha256 = "1495e91b59d7fc53ddca91f3431758ec99f8fa253fdb0e1e851be0f72b14b0f9";

// What a finished download must be before it is unpacked. A reply that runs past the size
// is refused as soon as it does.
struct ArchiveCheck {
    std::uint64_t size = kArchiveSize;
    std::string sha256 = kArchiveSha256;  // lower-case hex
};

enum class Phase : std::uint8_t { Idle = 0, Downloading = 1, Extracting = 2 };

// Managed state; the commands and the run meet only here.
struct ModelDownloader {
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint8_t> phase{0};
    std::atomic<bool> cancel{false};

    // Deletions admitted and not yet finished; no start is admitted meanwhile.
    std::atomic<int> deleting{0};

    // The generation check and a phase change happen together under this lock.
    std::mutex state_mu;
    // One installation at a time.
    std::mutex install_mu;
    // Every change a run makes on disk happens under this lock, right after the run has seen
    // that it is still the current one; a deletion removes under it. So a superseded run
    // never touches what a deletion or a newer run owns.
    std::mutex files_mu;

    // Seams for tests; the real ones when empty.
    std::string source_url = kSourceUrl;
    ArchiveCheck check;
    std::uint64_t max_unpacked = kMaxUnpackedBytes;
    std::function<std::expected<std::uint64_t, std::string>(const std::filesystem::path&)> free_space;
    std::function<std::chrono::steady_clock::time_point()> now;
    // A transfer that receives nothing this long fails like a broken stream.
    std::chrono::milliseconds idle_limit{120000};
    // For tests: called by an installation after it wrote its first file, with its run.
    std::function<void(std::uint64_t run)> installing;
};

struct ModelStatus {
    std::string state;  // "missing", "downloading", "extracting", "ready"
    std::uint64_t received_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t size_on_disk = 0;
};
nlohmann::ordered_json to_json(const ModelStatus& status);

struct ProgressPayload {
    std::uint64_t received_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t speed_bps = 0;
};
nlohmann::ordered_json to_json(const ProgressPayload& p);

struct DonePayload {
    bool ok = false;
    std::string error;  // left out of the JSON when ok
};
nlohmann::ordered_json to_json(const DonePayload& p);

std::filesystem::path models_root(platform::App& app);
std::filesystem::path partial_path(const std::filesystem::path& root);
std::filesystem::path archive_path(const std::filesystem::path& root);

ModelStatus model_status(platform::App& app);
std::expected<void, std::string> download_model(platform::App& app);
void cancel_download(platform::App& app);
// Supersedes any run at once; waiting for a running decode to let go of the model and the
// removals happen in the caller's thread (here) or on the blocking pool, answering through
// `done` (the command's form: the main thread never waits).
std::expected<void, std::string> delete_model(platform::App& app);
void delete_model(platform::App& app, std::function<void(std::expected<void, std::string>)> done);

// The run started by download_model: transfer, check, install, report. `source` is the
// archive's address.
void run_download(platform::App& app, std::filesystem::path root, std::uint64_t run, std::string source);

}  // namespace model_download
