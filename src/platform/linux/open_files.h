#pragma once
// The process's open-file limit. Desktop sessions start programs with a soft limit of 1024
// and a much higher hard one; every request that waits holds descriptors, so the soft limit
// is raised at start, and the blocking pool never runs more jobs than the limit can hold.
#include <cstdint>
#include <expected>
#include <string>

namespace platform {

// The most one blocking job holds open: a request's socket and libcurl's wake-up pair, plus
// the partial file of a download.
inline constexpr unsigned kDescriptorsPerBlockingJob = 4;
// Kept for everything else: the window and its web process, the X, D-Bus and sound
// connections, the log, the stores and the workers' requests.
inline constexpr std::uint64_t kReservedDescriptors = 256;

// How many blocking threads, `wanted` at most and one at least, fit in `open_files`
// descriptors beside the reserve.
unsigned blocking_threads_within(std::uint64_t open_files, unsigned wanted);

// The soft and hard limits; "unlimited" is the largest value.
struct OpenFileLimit {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;
};
std::expected<OpenFileLimit, std::string> open_file_limit();

// Raises the soft limit to the hard one (to the kernel's ceiling when the hard one is
// unlimited) and logs the outcome; the soft limit in effect afterwards, or why it stayed.
std::expected<std::uint64_t, std::string> raise_open_file_limit();

}  // namespace platform
