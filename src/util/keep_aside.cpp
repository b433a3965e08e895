#include "util/keep_aside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ranges>
#include <vector>

namespace util {
namespace {

namespace fs = std::filesystem;

// Past this a name is not one of ours (and the next number could not be counted up).
constexpr std::uint64_t kMaxNumber = 1'000'000'000;

struct Copy {
    std::uint64_t number;
    fs::path path;
    bool regular;
};

std::string errno_text(const std::string& what, int err) { return what + ": " + std::strerror(err); }

std::string copy_name(const std::string& base, std::uint64_t number) {
    return number == 1 ? base : base + "-" + std::to_string(number);
}

// The number in a copy's name: 1 for the bare name, N for "-N" (N from 2, no leading zero).
std::optional<std::uint64_t> copy_number(std::string_view name, std::string_view base) {
    if (!name.starts_with(base)) return std::nullopt;
    name.remove_prefix(base.size());
    if (name.empty()) return 1;
    if (name.size() < 2 || name[0] != '-' || name[1] == '0') return std::nullopt;
    name.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (ec != std::errc() || end != name.data() + name.size() || n < 2 || n > kMaxNumber) return std::nullopt;
    return n;
}

// Every name in use for a copy, whatever it is, lowest number first.
std::expected<std::vector<Copy>, std::string> list_copies(const fs::path& dir, const std::string& base) {
    std::vector<Copy> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto number = copy_number(it->path().filename().string(), base);
        if (!number) continue;
        std::error_code type_ec;
        const bool regular = it->symlink_status(type_ec).type() == fs::file_type::regular && !type_ec;
        out.push_back({*number, dir / copy_name(base, *number), regular});
    }
    if (ec) return std::unexpected("failed to list " + dir.string() + ": " + ec.message());
    std::ranges::sort(out, {}, &Copy::number);
    return out;
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads until `buf` is full or the file ends; the count, or -1 on an error.
ssize_t read_up_to(int fd, char* buf, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Whether two regular files (links are not followed) hold the same bytes. Never blocks on a
// FIFO; anything that cannot be read counts as different.
bool same_bytes(const fs::path& a, const fs::path& b) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    const Fd fa{::open(a.c_str(), kFlags)};
    const Fd fb{::open(b.c_str(), kFlags)};
    if (fa.fd < 0 || fb.fd < 0) return false;
    struct stat sa {}, sb {};
    if (::fstat(fa.fd, &sa) != 0 || ::fstat(fb.fd, &sb) != 0) return false;
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
    std::vector<char> x(64 * 1024), y(64 * 1024);
    for (;;) {
        const ssize_t n = read_up_to(fa.fd, x.data(), x.size());
        const ssize_t m = read_up_to(fb.fd, y.data(), y.size());
        if (n < 0 || n != m) return false;
        if (n == 0) return true;
        if (!std::equal(x.begin(), x.begin() + n, y.begin())) return false;
    }
}

// Renames without replacing what is there: 0, or the errno.
int move_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // A file system without the flag: the name was free when listed, and the caller is the
    // only writer of these names.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Removes the oldest regular copies beyond the `keep` newest; anything else stays.
void drop_oldest(const std::vector<Copy>& copies, std::size_t keep) {
    auto regular = copies | std::views::filter(&Copy::regular);
    const auto count = static_cast<std::size_t>(std::ranges::distance(regular));
    std::size_t extra = count > keep ? count - keep : 0;
    for (const Copy& c : regular) {
        if (extra-- == 0) break;
        ::unlink(c.path.c_str());
    }
}

}  // namespace

std::expected<std::optional<fs::path>, std::string> keep_aside(const fs::path& file, std::string_view suffix,
                                                               std::size_t keep) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(errno_text("failed to inspect " + file.string(), errno));
    }
    const fs::path dir = file.parent_path();
    const std::string base = file.filename().string() + std::string(suffix);
    auto copies = list_copies(dir, base);
    if (!copies) return std::unexpected(copies.error());

    // The same damage found again (the file was kept, but the save after it never happened):
    // kept as the newest copy, so that pruning never takes it before older damages. When it is
    // the newest already, the file is left for the caller to replace.
    std::vector<fs::path> same;
    if (S_ISREG(st.st_mode)) {
        const Copy* newest = nullptr;
        for (const Copy& c : *copies) {
            if (!c.regular) continue;
            newest = &c;
            if (same_bytes(file, c.path)) same.push_back(c.path);
        }
        if (!same.empty() && same.back() == newest->path) return same.back();
    }

    std::uint64_t next = copies->empty() ? 1 : copies->back().number + 1;
    // A name taken since the listing is passed over like the others.
    for (int attempt = 0;; ++attempt, ++next) {
        const fs::path target = dir / copy_name(base, next);
        const int err = move_no_replace(file, target);
        if (err == 0) {
            copies->push_back({next, target, true});
            break;
        }
        if (err == ENOENT && ::lstat(file.c_str(), &st) != 0) return std::nullopt;
        if (err != EEXIST || attempt == 100)
            return std::unexpected(errno_text("failed to move " + file.string() + " to " + target.string(), err));
    }
    // The older copies of the same bytes go only now that the new one holds them.
    for (const fs::path& p : same) ::unlink(p.c_str());
    std::erase_if(*copies, [&](const Copy& c) { return std::ranges::find(same, c.path) != same.end(); });
    drop_oldest(*copies, std::max<std::size_t>(keep, 1));
    return copies->back().path;
}

}  // namespace util
