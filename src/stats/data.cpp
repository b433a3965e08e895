/*
 * Keeps dictation counts within range and converts them to and from JSON. Reading goes from
 * `from_json` through `day_from_json` to the two number readers, and the first refused value stops
 * it, with each level putting its own place in front of the error text. Writing has two forms, one
 * for the whole record and one for a single day's reply. Nothing here holds state or touches a
 * file.
 */
#include "stats/data.h"

#include <cmath>
#include <limits>

namespace stats {
namespace {

using nlohmann::json;

// The subtraction can't wrap, so the test is made before the sum could overflow: with a = max − 1
// and b = 3, 3 > 1 gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A JSON integer from 0 to 2^64 − 1: no fraction, no exponent form, no other type.
std::expected<std::uint64_t, std::string> read_count(const json& v, const char* name) {
    // Must come before the signed test: `is_number_integer` is also true for unsigned values, and
    // one above the signed 64-bit maximum would not survive `get<std::int64_t>`.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        // A value built in code (not parsed) may be signed while it is not negative.
        const auto n = v.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
        return std::unexpected(std::string(name) + ": negative");
    }
    return std::unexpected(std::string(name) + ": expected an unsigned integer, got " + v.type_name());
}

// Whole numbers pass too: 3 is read as 3.0.
std::expected<double, std::string> read_seconds(const json& v) {
    if (v.is_number()) return v.get<double>();
    return std::unexpected(std::string("audioSec: expected a number, got ") + v.type_name());
}

}  // namespace

// The session is counted even when the audio length is rejected below.
void add_dictation(DayStats& day, std::uint64_t words, std::uint64_t chars, double audio_sec) {
    day.words = saturating_add(day.words, words);
    day.chars = saturating_add(day.chars, chars);
    day.sessions = saturating_add(day.sessions, 1);
    // JSON has no NaN or infinity: such a value would make the stored file unreadable.
    if (std::isfinite(audio_sec) && audio_sec > 0) {
        const double sum = day.audioSec + audio_sec;
        // Two finite values can still add up to infinity, so the total stops at the largest
        // double.
        day.audioSec = std::isfinite(sum) ? sum : std::numeric_limits<double>::max();
    }
}

// Takes an object or a positional array. Absent fields keep the value a new `DayStats` has, and
// unknown object keys are ignored: [5, 20] sets words and chars only.
std::expected<DayStats, std::string> day_from_json(const json& value) {
    DayStats day;
    auto field = [&](const json& v, int index) -> std::expected<void, std::string> {
        // Index 3 has to return here, since `kNames` below has just three entries.
        if (index == 3) {
            auto seconds = read_seconds(v);
            if (!seconds) return std::unexpected(seconds.error());
            day.audioSec = *seconds;
            return {};
        }
        static constexpr const char* kNames[] = {"words", "chars", "sessions"};
        auto count = read_count(v, kNames[index]);
        if (!count) return std::unexpected(count.error());
        (index == 0 ? day.words : index == 1 ? day.chars : day.sessions) = *count;
        return {};
    };
    // The order is also the array form's order and must match the indexes tested in `field`.
    static constexpr const char* kKeys[] = {"words", "chars", "sessions", "audioSec"};
    if (value.is_object()) {
        for (int i = 0; i < 4; ++i) {
            auto it = value.find(kKeys[i]);
            if (it == value.end()) continue;
            if (auto ok = field(*it, i); !ok) return std::unexpected(ok.error());
        }
        return day;
    }
    if (value.is_array()) {
        if (value.size() > 4) return std::unexpected("day counts: more than four elements");
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto ok = field(value[i], static_cast<int>(i)); !ok) return std::unexpected(ok.error());
        return day;
    }
    return std::unexpected(std::string("day counts: expected an object or an array, got ") + value.type_name());
}

// Unlike a day's counts, both parts are required here, either by key or as exactly [days,
// lifetime].
std::expected<StatsData, std::string> from_json(const json& value) {
    const json* days = nullptr;
    const json* lifetime = nullptr;
    if (value.is_object()) {
        auto d = value.find("days");
        auto l = value.find("lifetime");
        if (d == value.end()) return std::unexpected("missing field `days`");
        if (l == value.end()) return std::unexpected("missing field `lifetime`");
        // Both pointers refer into `value`, so nothing is copied before the checks.
        days = &*d;
        lifetime = &*l;
    } else if (value.is_array()) {
        if (value.size() != 2) return std::unexpected("statistics: expected two elements");
        days = &value[0];
        lifetime = &value[1];
    } else {
        return std::unexpected(std::string("statistics: expected an object or an array, got ") + value.type_name());
    }
    if (!days->is_object()) return std::unexpected("days: expected an object");
    StatsData data;
    // An entry is named by its place, not its key: the key is stored text of any length, and
    // this description is logged.
    std::size_t place = 0;
    // Entries come in key order, as the library sorts object keys, so the place may differ from
    // the position in the stored text.
    for (const auto& [date, entry] : days->items()) {
        ++place;
        auto day = day_from_json(entry);
        // One bad entry refuses the whole record, for example "days, entry 2: words: negative".
        if (!day) return std::unexpected("days, entry " + std::to_string(place) + ": " + day.error());
        data.days.emplace(date, *day);
    }
    // The lifetime counts are read as stored and not compared with the sum of the days.
    auto life = day_from_json(*lifetime);
    if (!life) return std::unexpected("lifetime: " + life.error());
    data.lifetime = *life;
    return data;
}

nlohmann::json to_json(const StatsData& data) {
    auto day_json = [](const DayStats& d) {
        return json{{"words", d.words}, {"chars", d.chars}, {"sessions", d.sessions}, {"audioSec", d.audioSec}};
    };
    // Starting from an explicit object makes an empty record write {} and not null, which
    // `from_json` would refuse.
    json days = json::object();
    for (const auto& [date, day] : data.days) days[date] = day_json(day);
    return json{{"days", std::move(days)}, {"lifetime", day_json(data.lifetime)}};
}

// The ordered type keeps the keys as inserted, while plain `json` would sort audioSec to the
// front.
nlohmann::ordered_json to_reply_json(const DayStats& day) {
    nlohmann::ordered_json out;
    out["words"] = day.words;
    out["chars"] = day.chars;
    out["sessions"] = day.sessions;
    out["audioSec"] = day.audioSec;
    return out;
}

}  // namespace stats
