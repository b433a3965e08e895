#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace util {
namespace {

std::string errno_text(const std::string& what, const std::filesystem::path& path, int err) {
    return what + " " + path.string() + ": " + std::strerror(err);
}

}  // namespace

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view content, unsigned mode) {
    std::error_code ec;
    const auto dir = path.parent_path();
    if (!dir.empty()) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return std::unexpected("failed to create directory " + dir.string() + ": " + ec.message());
    }
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return std::unexpected(errno_text("failed to create a temporary file for", path, errno));
    const std::filesystem::path tmp(name.data());
    auto fail = [&](const std::string& what) {
        const int err = errno;
        ::close(fd);
        std::filesystem::remove(tmp, ec);
        return std::unexpected(errno_text(what, path, err));
    };
    if (::fchmod(fd, mode) != 0) return fail("failed to set the mode of");
    if (!write_all(fd, content)) return fail("failed to write");
    if (::fsync(fd) != 0) return fail("failed to flush");
    if (::close(fd) != 0) {
        const int err = errno;
        std::filesystem::remove(tmp, ec);
        return std::unexpected(errno_text("failed to close", path, err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        std::filesystem::remove(tmp, ec);
        return std::unexpected(errno_text("failed to replace", path, err));
    }
    return {};
}

}  // namespace util
