#pragma once
// The statistics records and their JSON: the stored form (keys in byte order, as the store
// writes them) and the reply form (keys in record order).
#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace stats {

struct DayStats {
    std::uint64_t words = 0;
    std::uint64_t chars = 0;
    std::uint64_t sessions = 0;
    double audioSec = 0;

    bool operator==(const DayStats&) const = default;
};

struct StatsData {
    std::map<std::string, DayStats> days;  // date text → counts, in byte order
    DayStats lifetime;

    bool operator==(const StatsData&) const = default;
};

// Adds one dictation; the counters stop at their maximum instead of wrapping, and audio
// seconds that are negative or not finite count as none.
void add_dictation(DayStats& day, std::uint64_t words, std::uint64_t chars, double audio_sec);

// Reads a stored value (object or array form); one bad field anywhere fails the whole value.
std::expected<StatsData, std::string> from_json(const nlohmann::json& value);
std::expected<DayStats, std::string> day_from_json(const nlohmann::json& value);
// The stored form.
nlohmann::json to_json(const StatsData& data);
// The reply form: words, chars, sessions, audioSec.
nlohmann::ordered_json to_reply_json(const DayStats& day);

}  // namespace stats
