#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace util {

// Writes all of `data` to `fd`, retrying short writes and interruptions; false on an error
// (errno tells which).
bool write_all(int fd, std::string_view data);

// Writes `content` to a temporary file beside `path` and renames it into place, so a crash
// mid-write leaves the old file whole. The new file gets `mode`. Temporary files of the same
// name pattern left by an earlier write that never finished (older than a few seconds) are
// removed first.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view content, unsigned mode);

// The whole content of a regular file of at most `max_bytes`. Never blocks on a FIFO or a
// device: anything but a regular file is an error, and so is a bigger file.
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                          std::size_t max_bytes);

}  // namespace util
