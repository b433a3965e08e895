/*
 * Formats log lines and sends them to standard output and a file that is kept under a size cap.
 * One process-wide Facility holds the settings, the descriptor and a running byte count, and its
 * mutex covers each change and each write. configure swaps the settings and opens the file; write
 * then begins the file afresh whenever the next line would pass the cap. The Facility's own
 * methods take no lock, so their callers must already hold it.
 */
#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

#include "util/atomic_file.h"

namespace logging {
namespace {

struct Facility {
    std::mutex mu;
    Config config;
    int fd = -1;
    std::uint64_t size = 0;

    void close_file() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        size = 0;
    }

    // Needs config.file to be set. Bytes already in the file are counted into size, so the cap
    // holds across runs.
    bool open_file(bool truncate) {
        const auto& path = *config.file;
        int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
        if (truncate) flags |= O_TRUNC;
        fd = ::open(path.c_str(), flags, 0600);
        if (fd < 0) return false;
        struct stat st {};
        size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        return true;
    }

    // Deletes the file and starts a new empty one under the same name; no older file remains.
    void restart_file() {
        close_file();
        std::error_code ec;
        std::filesystem::remove(*config.file, ec);
        // Truncating as well gives an empty file even if the removal failed.
        open_file(true);
    }
};

Facility& facility() {
    static Facility f;
    return f;
}

}  // namespace

void configure(Config config) {
    auto& f = facility();
    std::lock_guard lock(f.mu);
    f.close_file();
    f.config = std::move(config);
    if (!f.config.file) return;
    std::error_code ec;
    std::filesystem::create_directories(f.config.file->parent_path(), ec);
    // Without a file, fd stays -1 and standard output goes on alone.
    if (!f.open_file(false)) return;
    // A file already at the cap is begun afresh at start.
    if (f.size >= f.config.cap) f.restart_file();
}

void reset() {
    // With no file and no standard output, write returns early. The lock is left to configure,
    // since the mutex is not recursive.
    Config quiet;
    quiet.to_stdout = false;
    configure(quiet);
}

std::string level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(when);
    std::tm tm {};
    gmtime_r(&secs, &tm);
    char stamp[64];
    // tm counts years from 1900 and months from 0, so 126 and 11 print as 2026-12.
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line;
    line.reserve(64 + target.size() + message.size());
    line += stamp;
    line += '[';
    line += target;
    line += "][";
    line += level_name(level);
    line += "] ";
    line += message;
    return line;
}

void write(Level level, std::string_view target, std::string_view message) {
    if (level == Level::Debug || level == Level::Trace) return;
    auto& f = facility();
    std::lock_guard lock(f.mu);
    if (!f.config.to_stdout && f.fd < 0) return;
    // Read under the lock, so lines are written in the order their times were taken. A custom
    // clock must not log, or it would deadlock.
    const auto now = f.config.clock ? f.config.clock() : std::chrono::system_clock::now();
    std::string line = format_line(now, target, level, message);
    line += '\n';
    if (f.config.to_stdout) util::write_all(STDOUT_FILENO, line);
    if (f.fd >= 0) {
        // With a cap of 5000000, a size of 4999950 and a 100-byte line, the file restarts and size
        // becomes 100. An empty file takes even a line longer than the cap.
        if (f.size > 0 && f.size + line.size() > f.config.cap) f.restart_file();
        // Checked again because the restart may have failed to reopen the file.
        if (f.fd >= 0) {
            util::write_all(f.fd, line);
            f.size += line.size();
        }
    }
}

}  // namespace logging
