/*
 * Estimates a download rate from timestamped byte counts, dividing the sum still inside the window
 * by the age of the oldest one. Pushing and asking both discard expired entries from the front,
 * which relies on chunks arriving in time order.
 */
#include "model_download/speed_window.h"

#include <cmath>
#include <limits>

namespace model_download {
namespace {

std::chrono::nanoseconds age(SpeedWindow::Instant at, SpeedWindow::Instant now) {
    // A chunk stamped later than `now` gets age zero, not a negative one.
    return at > now ? std::chrono::nanoseconds(0) : now - at;
}

}  // namespace

void SpeedWindow::drop_stale(Instant now) {
    while (!chunks_.empty() && age(chunks_.front().first, now) > window_) chunks_.pop_front();
}

void SpeedWindow::push(std::uint64_t bytes, Instant now) {
    chunks_.emplace_back(now, bytes);
    drop_stale(now);
}

std::uint64_t SpeedWindow::bps(Instant now) {
    drop_stale(now);
    if (chunks_.empty()) return 0;
    std::uint64_t sum = 0;
    for (const auto& c : chunks_) sum += c.second;
    const auto oldest = age(chunks_.front().first, now);
    double span = std::chrono::duration<double>(oldest).count();
    // The floor avoids dividing by almost nothing: 50000 bytes that arrived 10 ms ago count as
    // 500000 per second.
    if (oldest <= std::chrono::milliseconds(100)) span = 0.1;
    const double speed = static_cast<double>(sum) / span;
    if (!std::isfinite(speed) || speed < 0) return speed > 0 ? std::numeric_limits<std::uint64_t>::max() : 0;
    // The constant is 2^64; converting a double that large to 64 bits would be undefined.
    if (speed >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(speed);
}

}  // namespace model_download
