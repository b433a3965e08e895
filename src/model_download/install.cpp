#include "model_download/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "asr/local_asr.h"

namespace model_download {

namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

bool safe_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    fs::path p(name);
    for (const auto& part : p)
        if (part == "..") return false;
    return true;
}

std::expected<void, std::string> write_file(archive* a, archive_entry* entry, const fs::path& target,
                                            std::uint64_t& unpacked, std::uint64_t cap) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    // O_NOFOLLOW: nothing we did not create ourselves is written through.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(fmt::format("{}: {}", target.string(), std::strerror(errno)));
    std::expected<void, std::string> result;
    for (;;) {
        const void* buf = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int rc = archive_read_data_block(a, &buf, &size, &offset);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) {
            result = std::unexpected(std::string(archive_error_string(a) ? archive_error_string(a) : "read error"));
            break;
        }
        unpacked += size;
        if (unpacked > cap) {
            result = std::unexpected(fmt::format("archive unpacks to more than {} bytes", cap));
            break;
        }
        const char* p = static_cast<const char*>(buf);
        if (::lseek(fd, offset, SEEK_SET) < 0) {
            result = std::unexpected(std::string(std::strerror(errno)));
            break;
        }
        while (size > 0) {
            const ssize_t w = ::write(fd, p, size);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                result = std::unexpected(fmt::format("{}: {}", target.string(), std::strerror(errno)));
                break;
            }
            p += w;
            size -= static_cast<size_t>(w);
        }
        if (!result) break;
    }
    if (result && archive_entry_mtime_is_set(entry)) {
        const timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
        ::futimens(fd, times);
    }
    if (::close(fd) != 0 && result) result = std::unexpected(fmt::format("{}: {}", target.string(), std::strerror(errno)));
    return result;
}

std::expected<void, std::string> unpack(const fs::path& archive_path, const fs::path& dest, std::uint64_t cap) {
    std::unique_ptr<archive, ReadDeleter> a(archive_read_new());
    if (!a) return std::unexpected(std::string("cannot create an archive reader"));
    archive_read_support_filter_bzip2(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), archive_path.c_str(), 8192) != ARCHIVE_OK)
        return std::unexpected(std::string(archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot open"));
    std::uint64_t unpacked = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN)
            return std::unexpected(std::string(archive_error_string(a.get()) ? archive_error_string(a.get()) : "bad archive"));
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw ? raw : "";
        const auto type = archive_entry_filetype(entry);
        if (!safe_name(name) || archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return std::unexpected(fmt::format("archive entry refused: {}", name));
        const fs::path target = dest / fs::path(name).relative_path();
        if (type == AE_IFDIR) {
            std::error_code ec;
            fs::create_directories(target, ec);
            if (ec) return std::unexpected(ec.message());
            continue;
        }
        if (auto written = write_file(a.get(), entry, target, unpacked, cap); !written) return written;
    }
    return {};
}

}  // namespace

std::expected<void, std::string> install_from_archive(const fs::path& archive, const fs::path& root,
                                                      const InstallOptions& options) {
    std::error_code ignored;
    const fs::path extract = root / kExtractDirName;
    fs::remove_all(extract, ignored);
    std::error_code ec;
    fs::create_directories(extract, ec);
    if (ec) return std::unexpected(ec.message());

    if (auto unpacked = unpack(archive, extract, options.max_unpacked); !unpacked) {
        fs::remove_all(extract, ignored);
        return unpacked;
    }
    fs::path source;
    if (local_asr::model_files_present(extract / kArchiveInnerDir)) source = extract / kArchiveInnerDir;
    else if (local_asr::model_files_present(extract)) source = extract;
    else {
        fs::remove_all(extract, ignored);
        return std::unexpected(std::string("model files not found in archive"));
    }

    const fs::path model = root / kModelDirName;
    {
        std::unique_lock<std::mutex> lock;
        if (options.commit_mu) lock = std::unique_lock(*options.commit_mu);
        if (options.still_wanted && !options.still_wanted()) {
            fs::remove_all(extract, ignored);
            return std::unexpected(std::string("installation superseded"));
        }
        // Replaced whole, never merged.
        fs::remove_all(model, ignored);
        fs::rename(source, model, ec);
        if (ec) return std::unexpected(ec.message());
    }
    fs::remove_all(extract, ignored);
    fs::remove(archive, ignored);
    return {};
}

}  // namespace model_download
