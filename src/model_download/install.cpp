/*
 * Unpacks a bzip2 tar beside the current model directory and swaps the result in with one rename.
 * install_from_archive drives unpack, which hands each regular file to write_file, and the changes
 * on disk pass through change(), so a guard can stop the work between any two of them. A refusal
 * travels up as the kInstallSuperseded text, which give_up compares to tell it from a real
 * failure. The old model stays in place until the new files have been found and vetted.
 */
#include "model_download/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "asr/local_asr.h"

namespace model_download {

namespace fs = std::filesystem;

namespace {

// Frees the reader on every way out of unpack; archive_read_free also closes the archive file if
// it is still open.
struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Compares whole path components, so "a/../b" is refused while "a..b" passes. An entry without a
// pathname arrives here as an empty name and is refused too.
bool safe_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    fs::path p(name);
    for (const auto& part : p)
        if (part == "..") return false;
    return true;
}

// libarchive returns null when it recorded no error, and a std::string must not be built from
// null.
std::string archive_text(archive* a, const char* fallback) {
    const char* e = archive_error_string(a);
    return e ? e : fallback;
}

// A change on disk, when the installation is still wanted.
bool change(const InstallOptions& o, const std::function<void()>& fn) {
    // The returned bool only says whether fn ran. What fn itself ran into has to come out through
    // variables it captures.
    if (!o.guard) {
        fn();
        return true;
    }
    return o.guard(fn);
}

const std::unexpected<std::string> kSuperseded{std::string(kInstallSuperseded)};

// write may take fewer bytes than asked, so the loop advances by what was taken. A return of 0
// counts as a failure, otherwise the loop could spin forever.
std::expected<void, std::string> write_all(int fd, const char* p, std::size_t size) {
    while (size > 0) {
        const ssize_t w = ::write(fd, p, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return std::unexpected(std::string(std::strerror(errno)));
        p += w;
        size -= static_cast<std::size_t>(w);
    }
    return {};
}

// `unpacked` grows by the size the file takes unpacked: its declared size (which counts the
// holes of a sparse entry), or more when its blocks reach further.
std::expected<void, std::string> write_file(archive* a, archive_entry* entry, const fs::path& target,
                                            std::uint64_t& unpacked, const InstallOptions& o) {
    // A size that is missing, zero or negative counts as 0 here; the blocks are then counted as
    // they arrive.
    const std::uint64_t declared =
        archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    const auto too_big = [&] { return std::unexpected(fmt::format("archive unpacks to more than {} bytes", o.max_unpacked)); };
    // Refuses before the file is created. With a limit of 100 and 70 already unpacked, a declared
    // 40 exceeds the remaining 30. The min keeps the unsigned subtraction from wrapping.
    if (declared > o.max_unpacked - std::min(unpacked, o.max_unpacked)) return too_big();
    unpacked += declared;
    // The end of the part of this file already counted in `unpacked`. It starts at the declared
    // size so that blocks inside that size are not counted twice.
    std::uint64_t reach = declared;

    int fd = -1;
    std::string open_error;
    if (!change(o, [&] {
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            if (ec) {
                open_error = ec.message();
                return;
            }
            // O_NOFOLLOW: nothing we did not create ourselves is written through.
            fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0) open_error = fmt::format("{}: {}", target.string(), std::strerror(errno));
        }))
        return kSuperseded;
    if (fd < 0) return std::unexpected(open_error);

    // From here on the descriptor is open, so errors are stored and the loop is left with break;
    // an early return would leak it.
    std::expected<void, std::string> result;
    for (;;) {
        const void* buf = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int rc = archive_read_data_block(a, &buf, &size, &offset);
        if (rc == ARCHIVE_EOF) break;
        // Warnings are tolerated; only codes below ARCHIVE_WARN end the file.
        if (rc < ARCHIVE_WARN || offset < 0) {
            result = std::unexpected(archive_text(a, "read error"));
            break;
        }
        const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
        // Only the part beyond `reach` is new: with 100 declared, a block ending at 120 adds 20.
        // The limit is tested before the block is written.
        if (end > reach) {
            unpacked += end - reach;
            reach = end;
        }
        if (unpacked > o.max_unpacked) {
            result = too_big();
            break;
        }
        // One guarded change per block, so a deletion or a newer run waits for one block at most,
        // not for the whole file.
        if (!change(o, [&] {
                if (::lseek(fd, offset, SEEK_SET) < 0) result = std::unexpected(std::string(std::strerror(errno)));
                else if (auto w = write_all(fd, static_cast<const char*>(buf), size); !w)
                    result = std::unexpected(fmt::format("{}: {}", target.string(), w.error()));
            })) {
            result = kSuperseded;
            break;
        }
        if (!result) break;
    }
    if (result && !change(o, [&] {
            // A hole at the end of a sparse entry still counts to its size.
            if (::ftruncate(fd, static_cast<off_t>(reach)) != 0)
                result = std::unexpected(fmt::format("{}: {}", target.string(), std::strerror(errno)));
            else if (archive_entry_mtime_is_set(entry)) {
                // UTIME_OMIT leaves the access time alone. The modification time is set after the
                // last write and the truncation, which would otherwise move it again.
                const timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
                ::futimens(fd, times);
            }
        }))
        result = kSuperseded;
    // Closes on every path, but a close error is reported only when nothing failed earlier, so the
    // first cause is kept.
    if (::close(fd) != 0 && result) result = std::unexpected(fmt::format("{}: {}", target.string(), std::strerror(errno)));
    return result;
}

// Stops at the first bad entry and leaves what was already unpacked; give_up in the caller clears
// it away.
std::expected<void, std::string> unpack(const fs::path& archive_path, const fs::path& dest, const InstallOptions& o) {
    std::unique_ptr<archive, ReadDeleter> a(archive_read_new());
    if (!a) return std::unexpected(std::string("cannot create an archive reader"));
    archive_read_support_filter_bzip2(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), archive_path.c_str(), 8192) != ARCHIVE_OK)
        return std::unexpected(archive_text(a.get(), "cannot open"));
    // Summed over all entries, so the limit holds for the archive as a whole and not for each
    // file.
    std::uint64_t unpacked = 0;
    bool first_file = true;
    for (;;) {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) return std::unexpected(archive_text(a.get(), "bad archive"));
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw ? raw : "";
        const auto type = archive_entry_filetype(entry);
        // The hard link test is separate because such an entry can carry the type of a regular
        // file.
        if (!safe_name(name) || archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return std::unexpected(fmt::format("archive entry refused: {}", name));
        const fs::path target = dest / fs::path(name).relative_path();
        if (type == AE_IFDIR) {
            std::error_code ec;
            if (!change(o, [&] { fs::create_directories(target, ec); })) return kSuperseded;
            if (ec) return std::unexpected(ec.message());
            continue;
        }
        if (auto written = write_file(a.get(), entry, target, unpacked, o); !written) return written;
        if (first_file && o.after_first_file) o.after_first_file();
        first_file = false;
    }
    return {};
}

}  // namespace

std::expected<void, std::string> install_from_archive(const fs::path& archive, const fs::path& root,
                                                      const InstallOptions& options) {
    const fs::path extract = root / kExtractDirName;
    std::error_code ec;
    // Clears leftovers of an earlier installation first, so that stale files cannot be mistaken
    // for files of this archive.
    if (!change(options, [&] {
            std::error_code ignored;
            fs::remove_all(extract, ignored);
            fs::create_directories(extract, ec);
        }))
        return kSuperseded;
    if (ec) return std::unexpected(ec.message());

    // Ends a failed installation. If it was superseded, the extract directory is left alone, since
    // a newer run may own it by now; if the guard refuses only at the cleanup, the original error
    // gives way to kInstallSuperseded.
    const auto give_up = [&](std::string why) -> std::expected<void, std::string> {
        if (why == kInstallSuperseded || !change(options, [&] {
                std::error_code ignored;
                fs::remove_all(extract, ignored);
            }))
            return kSuperseded;
        return std::unexpected(std::move(why));
    };
    if (auto unpacked = unpack(archive, extract, options); !unpacked) return give_up(unpacked.error());
    fs::path source;
    // The files may lie in the archive's own top directory or directly at its root; the inner
    // directory is tried first.
    if (local_asr::model_files_present(extract / kArchiveInnerDir)) source = extract / kArchiveInnerDir;
    else if (local_asr::model_files_present(extract)) source = extract;
    else return give_up("model files not found in archive");
    // Called outside change() on purpose: the vet set in run.cpp takes the same non-recursive lock
    // as the guard and would block on itself inside it.
    if (options.vet) options.vet(source);

    const fs::path model = root / kModelDirName;
    if (!change(options, [&] {
            // Replaced whole, never merged.
            std::error_code ignored;
            // A rename cannot replace a directory that has content, so the old model goes first.
            // Both steps share one change, so no other run can act between them.
            fs::remove_all(model, ignored);
            fs::rename(source, model, ec);
        }))
        return kSuperseded;
    if (ec) return std::unexpected(ec.message());
    // The model is already in place, so a refusal here is ignored and the installation still
    // counts as done. If `source` was the extract directory itself, the rename has moved it and
    // only the archive is left to remove.
    change(options, [&] {
        std::error_code ignored;
        fs::remove_all(extract, ignored);
        fs::remove(archive, ignored);
    });
    return {};
}

}  // namespace model_download
