#pragma once
// The statistics summary that `get_stats` answers: a pure computation over the stored data.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stats/data.h"
#include "stats/date.h"

namespace stats {

inline constexpr int kChartDays = 14;

struct ChartPoint {
    std::string date;
    std::uint64_t words = 0;
    bool operator==(const ChartPoint&) const = default;
};

struct StatsSummary {
    DayStats today;
    std::uint64_t weekWords = 0;
    DayStats lifetime;
    std::uint64_t streakDays = 0;
    std::uint64_t bestDayWords = 0;
    std::uint64_t minutesSavedToday = 0;
    std::uint64_t minutesSavedTotal = 0;
    std::vector<ChartPoint> chart;  // 14 days, oldest first, today last
};

StatsSummary summarize(const StatsData& data, Date today, std::uint32_t typing_speed_wpm);
// Keys in record order, as the page receives them.
nlohmann::ordered_json to_json(const StatsSummary& summary);

// `words` at the typing speed (0 taken as 1, above 300 as 300), to the nearest whole minute,
// halves away from zero.
std::uint64_t minutes_saved(std::uint64_t words, std::uint32_t typing_speed_wpm);

}  // namespace stats
