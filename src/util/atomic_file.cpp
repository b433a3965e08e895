/*
 * Replaces a file in one step and reads a regular file up to a size limit. The writer fills a
 * temporary file next to the target, sets its mode, flushes and closes it, and only then renames
 * it over the target, so a reader finds the old content or the new, never a part. A failure after
 * the temporary file exists removes it and leaves the target as it was. Errors come back as text
 * naming a path.
 */
#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace util {
namespace {

// Takes the error number as a value, because later calls may change errno before the text is
// built.
std::string errno_text(const std::string& what, const std::filesystem::path& path, int err) {
    return what + " " + path.string() + ": " + std::strerror(err);
}

constexpr std::string_view kTempSuffix = ".XXXXXX";

// The temporary name of a write to `path`: "." + file name + six random characters.
bool is_our_temp(const std::string& candidate, const std::string& prefix) {
    // The prefix already ends in the dot that the suffix begins with, hence the minus 1. For
    // "stats.json" the prefix has 12 characters and a temporary name 12 + 7 − 1 = 18.
    return candidate.size() == prefix.size() + kTempSuffix.size() - 1 && candidate.starts_with(prefix);
}

// A write killed between creating its temporary file and the rename leaves the file behind;
// without this they pile up. Young ones may belong to a write in progress elsewhere.
void remove_stale_temps(const std::filesystem::path& dir, const std::string& prefix) {
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_our_temp(name, prefix)) continue;
        // Errors here never reach the caller, as cleaning up must not stop a write. An error on
        // one entry skips that entry; an error in ec ends the scan.
        std::error_code item_ec;
        if (!it->is_regular_file(item_ec) || item_ec) continue;
        const auto mtime = it->last_write_time(item_ec);
        // A modification time in the future gives a negative age, so such a file is kept.
        if (item_ec || now - mtime < std::chrono::seconds(10)) continue;
        std::filesystem::remove(it->path(), item_ec);
    }
}

}  // namespace

// Writes everything or returns false with errno still set for the caller. One call may take only
// part of the data, so the loop goes on with the rest; a signal before any byte was written just
// repeats the call. The descriptor stays open.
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
    const std::string prefix = "." + path.filename().string() + ".";
    remove_stale_temps(dir, prefix);
    // In the target's own directory, because rename cannot move a file between file systems.
    std::string tmpl = (dir / (prefix + "XXXXXX")).string();
    // mkstemp writes the chosen name into its argument, so it needs a writable buffer ending in a
    // zero byte.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return std::unexpected(errno_text("failed to create a temporary file for", path, errno));
    const std::filesystem::path tmp(name.data());
    // errno is saved first, since close and remove may overwrite it.
    auto fail = [&](const std::string& what) {
        const int err = errno;
        ::close(fd);
        std::filesystem::remove(tmp, ec);
        return std::unexpected(errno_text(what, path, err));
    };
    // mkstemp creates the file for its owner only. fchmod ignores the umask, so the file gets
    // exactly the mode asked for.
    if (::fchmod(fd, mode) != 0) return fail("failed to set the mode of");
    if (!write_all(fd, content)) return fail("failed to write");
    // Flushed before the rename; otherwise a power loss could leave the new name on a file whose
    // content never reached the disk.
    if (::fsync(fd) != 0) return fail("failed to flush");
    // Does not go through fail, which would close the descriptor a second time.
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

namespace util {

// Returns the whole content; a file of exactly max_bytes is still accepted.
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                          std::size_t max_bytes) {
    // Non-blocking: opening a FIFO for reading would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(errno_text("failed to open", path, errno));
    // Closes the descriptor on every return below, after the error text has been built from errno.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks the open descriptor, not the path, so the file inspected is the one read even if the
    // path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return std::unexpected(errno_text("failed to inspect", path, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(path.string() + " is not a regular file");
    // Refuses a large file before reading any of it.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::unexpected(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text("failed to read", path, errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // The file may grow while we read.
        if (out.size() > max_bytes)
            return std::unexpected(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
    }
    return out;
}

}  // namespace util
