/*
 * Computes the statistics summary from the stored days and lifetime totals, then lays it out as
 * JSON. The caller passes in the date and typing speed, so equal inputs give equal results.
 * Lookups and the week's range compare date texts, which works because map order is calendar order
 * for zero-padded keys.
 */
#include "stats/summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace stats {

std::uint64_t minutes_saved(std::uint64_t words, std::uint32_t typing_speed_wpm) {
    if (words == 0) return 0;
    // The lower bound also keeps a speed of 0 from dividing by zero. At 40 a minute, 100 words are
    // 2.5 minutes and round to 3.
    const std::uint32_t speed = std::clamp<std::uint32_t>(typing_speed_wpm, 1, 300);
    const double minutes = std::round(static_cast<double>(words) / speed);
    // 2^64 − 1 words at one a minute round to 2^64 as a double: out of range for the cast.
    constexpr double kLimit = 18446744073709551616.0;
    if (minutes >= kLimit) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(minutes);
}

StatsSummary summarize(const StatsData& data, Date today, std::uint32_t typing_speed_wpm) {
    StatsSummary s;
    const std::string today_text = date_text(today);
    auto entry = [&](const std::string& date) -> const DayStats* {
        auto it = data.days.find(date);
        return it == data.days.end() ? nullptr : &it->second;
    };
    if (const DayStats* d = entry(today_text)) s.today = *d;

    // Seven days with today included: for 2026-12-15 the sum starts at 2026-12-09. Entries dated
    // after today stay out, and the sum stops at the maximum instead of wrapping.
    const std::string week_start = date_text(days_before(today, 6));
    for (auto it = data.days.lower_bound(week_start); it != data.days.end() && it->first <= today_text; ++it) {
        const std::uint64_t w = it->second.words;
        s.weekWords = w > std::numeric_limits<std::uint64_t>::max() - s.weekWords
                          ? std::numeric_limits<std::uint64_t>::max()
                          : s.weekWords + w;
    }

    s.chart.reserve(kChartDays);
    // A day without an entry still gets a point, with 0 words, so the chart has kChartDays points
    // even for empty data.
    for (int i = kChartDays - 1; i >= 0; --i) {
        std::string date = date_text(days_before(today, i));
        const DayStats* d = entry(date);
        s.chart.push_back({std::move(date), d ? d->words : 0});
    }

    // Retention keeps about 91 days; the bound only guards against a clock set far back.
    Date day = entry(today_text) ? today : days_before(today, 1);
    // A today without an entry does not break the streak: the walk then starts at yesterday and
    // stops at the first missing day.
    for (std::size_t guard = 0; guard <= data.days.size() && entry(date_text(day)); ++guard) {
        ++s.streakDays;
        day = days_before(day, 1);
    }

    for (const auto& [date, d] : data.days) s.bestDayWords = std::max(s.bestDayWords, d.words);
    s.minutesSavedToday = minutes_saved(s.today.words, typing_speed_wpm);
    s.minutesSavedTotal = minutes_saved(data.lifetime.words, typing_speed_wpm);
    s.lifetime = data.lifetime;
    return s;
}

nlohmann::ordered_json to_json(const StatsSummary& s) {
    nlohmann::ordered_json out;
    out["today"] = to_reply_json(s.today);
    out["weekWords"] = s.weekWords;
    out["lifetime"] = to_reply_json(s.lifetime);
    out["streakDays"] = s.streakDays;
    out["bestDayWords"] = s.bestDayWords;
    out["minutesSavedToday"] = s.minutesSavedToday;
    out["minutesSavedTotal"] = s.minutesSavedTotal;
    auto chart = nlohmann::ordered_json::array();
    for (const auto& p : s.chart) {
        nlohmann::ordered_json point;
        point["date"] = p.date;
        point["words"] = p.words;
        chart.push_back(std::move(point));
    }
    out["chart"] = std::move(chart);
    return out;
}

}  // namespace stats
