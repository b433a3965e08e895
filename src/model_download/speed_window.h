#pragma once
// Download speed over the chunks of the last 3 seconds.
#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace model_download {

class SpeedWindow {
public:
    using Instant = std::chrono::steady_clock::time_point;
    void push(std::uint64_t bytes, Instant now);
    std::uint64_t bps(Instant now);

private:
    void drop_stale(Instant now);
    std::deque<std::pair<Instant, std::uint64_t>> chunks_;
    std::chrono::seconds window_{3};
};

}  // namespace model_download
