#include "stats/record.h"

#include <mutex>
#include <optional>
#include <string_view>

#include "log.h"
#include "platform/app.h"
#include "platform/store.h"

namespace stats {
namespace {

constexpr std::string_view kTarget = "wendrix_lib::stats";

// Held for a whole read-modify-write, so two dictations ending together both count.
std::mutex WRITE_LOCK;

// What the store holds: the statistics, none yet, or a value (or file) that does not read.
struct Stored {
    StatsData data;
    std::optional<std::string> damage;
};

Stored read_stored(platform::Store& store) {
    auto value = store.get("stats");
    if (!value) {
        if (auto why = store.unreadable()) return {{}, *why};
        return {};
    }
    auto data = from_json(*value);
    if (!data) return {{}, data.error()};
    return {std::move(*data), std::nullopt};
}

}  // namespace

StatsData load_data(platform::App& app) {
    auto store = app.store().open(kStoreName);
    if (!store) return {};
    return read_stored(**store).data;
}

namespace {

// Called with WRITE_LOCK held.
DayStats record_locked(platform::App& app, std::uint64_t words, std::uint64_t chars, double audio_sec, Date today) {
    auto store = app.store().open(kStoreName);
    Stored stored = store ? read_stored(**store) : Stored{};

    StatsData& data = stored.data;
    const std::string cutoff = date_text(days_before(today, kRetentionDays));
    data.days.erase(data.days.begin(), data.days.lower_bound(cutoff));
    DayStats& day = data.days[date_text(today)];
    add_dictation(day, words, chars, audio_sec);
    add_dictation(data.lifetime, words, chars, audio_sec);
    const DayStats result = day;

    if (!store) {
        logging::error(kTarget, "[stats] store `{}` недоступен", kStoreName);
        return result;
    }
    if (stored.damage) {
        // Counts are never dropped silently: what does not read is kept beside the new file.
        auto aside = (*store)->set_aside();
        if (!aside) {
            logging::error(kTarget, "[stats] {} не читается ({}) и не отложен: {} — счёт не сохранён", kStoreName,
                           *stored.damage, aside.error());
            return result;
        }
        if (*aside)
            logging::warn(kTarget, "[stats] {} не читается ({}) — отложен в {}, счёт начат заново", kStoreName,
                          *stored.damage, **aside);
    }
    (*store)->set("stats", to_json(data));
    if (auto saved = (*store)->save(); !saved)
        logging::error(kTarget, "[stats] не удалось сохранить: {}", saved.error());
    return result;
}

}  // namespace

DayStats record_dictation(platform::App& app, std::uint64_t words, std::uint64_t chars, double audio_sec) {
    std::lock_guard lock(WRITE_LOCK);
    // The date is taken once the lock is held: a count that waited across midnight is today's.
    return record_locked(app, words, chars, audio_sec, local_today());
}

DayStats record_dictation(platform::App& app, std::uint64_t words, std::uint64_t chars, double audio_sec,
                          Date today) {
    std::lock_guard lock(WRITE_LOCK);
    return record_locked(app, words, chars, audio_sec, today);
}

}  // namespace stats
