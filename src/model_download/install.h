#pragma once
// Turning the downloaded archive into the model directory: unpack into "_extract_tmp", find
// the four model files, put their directory in place of the model directory by one rename.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace model_download {

inline constexpr const char* kExtractDirName = "_extract_tmp";
inline constexpr const char* kModelDirName = "parakeet-tdt-0.6b-v3";
inline constexpr const char* kArchiveInnerDir = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8";
// The real model unpacks to about 640 MB; anything far past that is not our archive.
inline constexpr std::uint64_t kMaxUnpackedBytes = 4000000000;

struct InstallOptions {
    std::uint64_t max_unpacked = kMaxUnpackedBytes;
    // Asked under `commit_mu` just before the model directory is replaced; false abandons
    // the installation (a deletion or a newer run took over).
    std::function<bool()> still_wanted;
    std::mutex* commit_mu = nullptr;
};

// Blocking; for the blocking pool. Only regular files and directories are unpacked; absolute
// names, ".." and every other entry type refuse the whole archive.
std::expected<void, std::string> install_from_archive(const std::filesystem::path& archive,
                                                      const std::filesystem::path& root,
                                                      const InstallOptions& options = {});

}  // namespace model_download
