#pragma once
// The statistics store "stats.json" and the counting of dictations.
#include <cstdint>

#include "stats/data.h"
#include "stats/date.h"

namespace platform { class App; }

namespace stats {

inline constexpr const char* kStoreName = "stats.json";
// Days whose date sorts before today minus this many days leave the store at each count.
inline constexpr int kRetentionDays = 90;

// The stored statistics; empty on any problem.
StatsData load_data(platform::App& app);

// Counts one dictation under today's local date and returns today's entry with it added.
// Never fails: store problems are logged, and the caller still gets the entry.
DayStats record_dictation(platform::App& app, std::uint64_t words, std::uint64_t chars, double audio_sec);
// The same with today given (tests).
DayStats record_dictation(platform::App& app, std::uint64_t words, std::uint64_t chars, double audio_sec,
                          Date today);

}  // namespace stats
