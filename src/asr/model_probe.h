#pragma once
// Loading a set of model files once in a short-lived helper process. The library ends the
// whole process on some damaged files instead of failing; the helper dies in our place.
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

// What identifies one set of model files: each file's size and modification time.
struct ModelStamp {
    std::uint64_t size[4] = {};
    std::int64_t mtime_ns[4] = {};
    bool operator==(const ModelStamp&) const = default;
};
// None when a file cannot be examined.
std::optional<ModelStamp> stamp_model(const std::filesystem::path& dir);

// The helper beside the running executable.
std::filesystem::path default_probe_path();

// Runs `probe` on `dir`; true when the helper loaded the model and exited 0. An error when
// the helper could not be started or did not finish within `limit` (then it is killed).
std::expected<bool, std::string> run_probe(const std::filesystem::path& probe, const std::filesystem::path& dir,
                                           std::chrono::milliseconds limit);

// The helper's body: loads the model in `dir` and returns one of the exit codes above.
int probe_main(const std::filesystem::path& dir);

}  // namespace local_asr
