#pragma once
// Turning the downloaded archive into the model directory: unpack into "_extract_tmp", find
// the four model files, put their directory in place of the model directory by one rename.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace model_download {

inline constexpr const char* kExtractDirName = "_extract_tmp";
inline constexpr const char* kModelDirName = "parakeet-tdt-0.6b-v3";
inline constexpr const char* kArchiveInnerDir = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8";
// The real model unpacks to about 640 MB; anything far past that is not our archive.
inline constexpr std::uint64_t kMaxUnpackedBytes = 4000000000;

// Runs `change` and returns true, or returns false without running it once the installation
// is no longer wanted (a deletion or a newer run took over).
using Guard = std::function<bool(const std::function<void()>& change)>;

struct InstallOptions {
    // Counted by the size each file takes unpacked, holes of sparse entries included.
    std::uint64_t max_unpacked = kMaxUnpackedBytes;
    // Every change on disk (directory, file, block written, removal, rename) goes through it;
    // empty: always wanted.
    Guard guard;
    // Called on the unpacked directory before it replaces the model directory: checks the
    // model and records the check beside its files.
    std::function<void(const std::filesystem::path&)> vet;
    // For tests: called once, after the first file has been written.
    std::function<void()> after_first_file;
};

inline constexpr const char* kInstallSuperseded = "installation superseded";

// Blocking; for the blocking pool. Only regular files and directories are unpacked; absolute
// names, ".." and every other entry type refuse the whole archive. Once the guard refuses,
// nothing more is touched and the error is kInstallSuperseded.
std::expected<void, std::string> install_from_archive(const std::filesystem::path& archive,
                                                      const std::filesystem::path& root,
                                                      const InstallOptions& options = {});

}  // namespace model_download
