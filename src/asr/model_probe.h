#pragma once
// Loading a set of model files once in a short-lived helper process. The library ends the
// whole process on some damaged files instead of failing; the helper dies in our place.
// A successful check is kept beside the files, so each installed model is checked once.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace local_asr {

// Exit codes of the helper.
inline constexpr int kProbeLoaded = 0;
inline constexpr int kProbeUsage = 2;
inline constexpr int kProbeNull = 3;
inline constexpr int kProbeThrew = 4;
inline constexpr int kProbeVersion = 5;

// The record of a successful check, in the model directory.
inline constexpr const char* kProbeRecordName = "probed.json";

// What identifies one set of model files: each file's size, modification time and inode, so
// a file replaced by another of the same size and time (an archive unpacked again) differs;
// and its status-change time, which no one can set back after rewriting a file in place.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};
struct ModelStamp {
    std::array<FileStamp, 4> files{};
    bool operator==(const ModelStamp&) const = default;
};
// None when a file cannot be examined.
std::optional<ModelStamp> stamp_model(const std::filesystem::path& dir);

// The stamp of the files a check loaded under this library version; none when there is no
// record, it cannot be read or it was written under another version.
std::optional<ModelStamp> read_probe_record(const std::filesystem::path& dir);
// Replaces the record whole (a temporary file renamed over it).
std::expected<void, std::string> write_probe_record(const std::filesystem::path& dir, const ModelStamp& stamp);

// The helper beside the running executable.
std::filesystem::path default_probe_path();

// Runs `probe` on `dir`; true when the helper loaded the model and exited 0. An error when
// the helper could not be started or did not finish within `limit` (then it is killed).
std::expected<bool, std::string> run_probe(const std::filesystem::path& probe, const std::filesystem::path& dir,
                                           std::chrono::milliseconds limit);

struct ProbeFailure {
    bool helper_ran = false;  // it ran and did not load the model (exit code, signal)
    std::string why;
};
// Checks the files in `dir` with the helper: their stamp when they loaded and did not change
// while they were checked. Only such a stamp is ever recorded; after a failure the next
// check runs the helper again.
std::expected<ModelStamp, ProbeFailure> check_model(const std::filesystem::path& probe,
                                                    const std::filesystem::path& dir,
                                                    std::chrono::milliseconds limit);

// The helper's body: loads the model in `dir` and returns one of the exit codes above.
int probe_main(const std::filesystem::path& dir);

}  // namespace local_asr
