/*
 * Reads and raises RLIMIT_NOFILE, and works out how many blocking threads a given descriptor count
 * can carry. Failed limit calls come back as the errno text, and an unlimited value is reported as
 * the largest 64-bit integer. The thread calculation touches no process state: it works from the
 * count passed in.
 */
#include "platform/linux/open_files.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "log.h"

namespace platform {
namespace {

std::uint64_t as_count(rlim_t v) { return v == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(v); }

// The most descriptors a process may have (fs.nr_open): an unlimited hard limit cannot be
// used as a soft one.
rlim_t kernel_ceiling() {
    std::uint64_t n = 0;
    // A file that cannot be opened or parsed, or that holds 0, falls through to the default.
    if (std::ifstream in("/proc/sys/fs/nr_open"); in >> n && n > 0) return static_cast<rlim_t>(n);
    return 1048576;  // the kernel's default
}

}  // namespace

unsigned blocking_threads_within(std::uint64_t open_files, unsigned wanted) {
    // With 1024 descriptors, (1024 - 256) / 4 = 192 threads fit. The comparison comes first
    // because the subtraction is unsigned and would wrap around below the reserve.
    const std::uint64_t fit =
        open_files > kReservedDescriptors ? (open_files - kReservedDescriptors) / kDescriptorsPerBlockingJob : 0;
    return static_cast<unsigned>(std::min<std::uint64_t>(wanted, std::max<std::uint64_t>(fit, 1)));
}

std::expected<OpenFileLimit, std::string> open_file_limit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return OpenFileLimit{as_count(r.rlim_cur), as_count(r.rlim_max)};
}

std::expected<std::uint64_t, std::string> raise_open_file_limit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) {
        // Copied at once, since a later strerror call may reuse its buffer.
        const std::string why = std::strerror(errno);
        logging::warn(logging::kLib, "[setup] open-file limit unknown: {}", why);
        return std::unexpected(why);
    }
    const rlim_t before = r.rlim_cur;
    const rlim_t target = r.rlim_max == RLIM_INFINITY ? kernel_ceiling() : r.rlim_max;
    if (before == RLIM_INFINITY || before >= target) {
        logging::info(logging::kLib, "[setup] open-file limit {} (the hard limit)", as_count(before));
        return as_count(before);
    }
    // Only the soft field changes; the hard limit read above is written back as it was.
    r.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &r) != 0) {
        const std::string why = std::strerror(errno);
        logging::warn(logging::kLib, "[setup] open-file limit stays at {}: {}", as_count(before), why);
        return std::unexpected(why);
    }
    logging::info(logging::kLib, "[setup] open-file limit raised from {} to {}", as_count(before), as_count(target));
    return as_count(target);
}

}  // namespace platform
