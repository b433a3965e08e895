#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace util {

// Writes all of `data` to `fd`, retrying short writes and interruptions; false on an error
// (errno tells which).
bool write_all(int fd, std::string_view data);

// Writes `content` to a temporary file beside `path` and renames it into place, so a crash
// mid-write leaves the old file whole. The new file gets `mode`.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view content, unsigned mode);

}  // namespace util
