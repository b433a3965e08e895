// Statistics: the stored form, counting, retention, reading rules, damaged files, and the
// summary that `get_stats` answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/store_json.h"
#include "stats/data.h"
#include "stats/record.h"
#include "stats/summary.h"
#include "support/files.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;
using stats::Date;
using stats::DayStats;
using stats::StatsData;
using testing_support::slurp;
using testing_support::spit;

// Builds a date from plain numbers without checking that it exists. The day type is written out in
// full because the parameter of the same name hides it.
constexpr Date d(int y, unsigned m, unsigned day) { return Date{year(y), month(m), std::chrono::day(day)}; }

// The real file store in a directory of the test's own.
struct FileApp {
    // The order of the members matters. The service's callback reads `dir`, so the directory is
    // built first and outlives the service; `t` comes last and is destroyed first, so the app
    // never outlives the store it points to.
    testing_support::TempDir dir;
    testing_support::LogCapture log;
    std::unique_ptr<platform::StoreService> service =
        platform::make_json_store_service([this] { return std::expected<fs::path, std::string>(dir.path()); });
    testing_support::TestApp t;
    platform::App& app() {
        // Set before t.app(), which builds its handle on first use; tests go through this method
        // rather than f.t.app() so that the real store is in place by then.
        t.extra.store = service.get();
        return t.app();
    }
    fs::path file() const { return dir / "stats.json"; }
};

TEST(StatsDate, CalendarArithmeticAndText) {
    // Ninety days back from 15 December: 15 days reach 30 November, 30 more 31 October, 31 more 30
    // September, and the last 14 reach 16 September. The other rows cross a year end and a leap
    // day.
    EXPECT_EQ(stats::date_text(d(2026, 12, 15)), "2026-12-15");
    EXPECT_EQ(stats::date_text(stats::days_before(d(2026, 12, 15), 90)), "2026-09-16");
    EXPECT_EQ(stats::date_text(stats::days_before(d(2027, 1, 3), 6)), "2026-12-28");
    EXPECT_EQ(stats::date_text(stats::days_before(d(2024, 3, 1), 1)), "2024-02-29");
    // The day of a daylight-saving change is one calendar day like any other.
    EXPECT_EQ(stats::date_text(stats::days_before(d(2026, 3, 30), 1)), "2026-03-29");
}

TEST(StatsRecord, FirstCountWritesExactFileBytes) {
    FileApp f;
    // The arguments are words, chars, seconds and date, while DayStats lists words, chars,
    // sessions and seconds: the 1 in the expected value is the session that the call itself adds.
    const DayStats day = stats::record_dictation(f.app(), 12, 60, 4.5, d(2026, 12, 15));
    EXPECT_EQ(day, (DayStats{12, 60, 1, 4.5}));
    // Compares every byte, so the two-space indent, the alphabetical keys and the missing final
    // newline are all part of the stored form.
    EXPECT_EQ(slurp(f.file()),
              "{\n"
              "  \"stats\": {\n"
              "    \"days\": {\n"
              "      \"2026-12-15\": {\n"
              "        \"audioSec\": 4.5,\n"
              "        \"chars\": 60,\n"
              "        \"sessions\": 1,\n"
              "        \"words\": 12\n"
              "      }\n"
              "    },\n"
              "    \"lifetime\": {\n"
              "      \"audioSec\": 4.5,\n"
              "      \"chars\": 60,\n"
              "      \"sessions\": 1,\n"
              "      \"words\": 12\n"
              "    }\n"
              "  }\n"
              "}");
    EXPECT_TRUE(f.log.text().empty()) << f.log.text();
}

TEST(StatsRecord, SameDayAddsMidnightAndYearEndStartNewDays) {
    testing_support::TestApp t;
    EXPECT_EQ(stats::record_dictation(t.app(), 12, 60, 4.5, d(2026, 12, 31)), (DayStats{12, 60, 1, 4.5}));
    EXPECT_EQ(stats::record_dictation(t.app(), 3, 10, 1.5, d(2026, 12, 31)), (DayStats{15, 70, 2, 6.0}));
    // The date passed in picks the entry, not the clock: 1 January starts from zero, while the
    // lifetime goes on adding across both days, 15 + 1 = 16 words and 6.0 + 0.5 = 6.5 seconds.
    EXPECT_EQ(stats::record_dictation(t.app(), 1, 2, 0.5, d(2027, 1, 1)), (DayStats{1, 2, 1, 0.5}));
    const StatsData data = stats::load_data(t.app());
    ASSERT_EQ(data.days.size(), 2u);
    EXPECT_EQ(data.days.at("2026-12-31"), (DayStats{15, 70, 2, 6.0}));
    EXPECT_EQ(data.days.at("2027-01-01"), (DayStats{1, 2, 1, 0.5}));
    EXPECT_EQ(data.lifetime, (DayStats{16, 72, 3, 6.5}));
}

TEST(StatsRecord, PrunesBeforeTheNinetyDayCutoffKeepsLifetimeAndOddKeys) {
    testing_support::TestApp t;
    StatsData old;
    // One day before the cutoff. Counting on 2026-12-15 puts the cutoff at 2026-09-16, and that
    // day itself is kept, so these two entries sit on either side of the edge.
    old.days["2026-09-15"] = {100, 1, 1, 1};
    old.days["2026-09-16"] = {5, 1, 1, 1};
    old.days["not-a-date"] = {7, 1, 1, 1};  // sorts after digits: stays
    // Deliberately not the sum of the days above. The result of 1001 words shows that the lifetime
    // is only added to, never rebuilt from the days that remain; a rebuild would lose all pruned
    // history.
    old.lifetime = {1000, 10, 10, 10};
    t.store.store("stats.json")->set("stats", stats::to_json(old));
    stats::record_dictation(t.app(), 1, 1, 1, d(2026, 12, 15));
    const StatsData data = stats::load_data(t.app());
    EXPECT_FALSE(data.days.contains("2026-09-15"));
    EXPECT_TRUE(data.days.contains("2026-09-16"));
    EXPECT_TRUE(data.days.contains("not-a-date"));
    EXPECT_EQ(data.lifetime, (DayStats{1001, 11, 11, 11}));
}

TEST(StatsRecord, CountersSaturateAndBadAudioCountsAsNone) {
    testing_support::TestApp t;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    StatsData full;
    // One below the maximum, so adding 5 words has to stop at the maximum instead of wrapping
    // round to 3. Chars and sessions are already full and must stay there.
    full.days["2026-12-15"] = {kMax - 1, kMax, kMax, 1};
    full.lifetime = {kMax, kMax, kMax, 1};
    t.store.store("stats.json")->set("stats", stats::to_json(full));
    const DayStats day =
        stats::record_dictation(t.app(), 5, 5, std::numeric_limits<double>::quiet_NaN(), d(2026, 12, 15));
    // The seconds stay at 1: NaN adds nothing, and neither does the negative length in the next
    // call. A NaN let into the sum would stay there for good, since NaN plus any number is NaN.
    EXPECT_EQ(day, (DayStats{kMax, kMax, kMax, 1}));
    stats::record_dictation(t.app(), 0, 0, -3, d(2026, 12, 15));
    EXPECT_EQ(stats::load_data(t.app()).lifetime, (DayStats{kMax, kMax, kMax, 1}));
}

TEST(StatsRead, ReaderRules) {
    // `stored` is the value under the "stats" key, not a whole file. `day` is what 2026-12-15 must
    // read as, and is left at zero for the rows that must be refused.
    struct Case {
        const char* name;
        const char* stored;
        bool ok;
        DayStats day = {};
    };
    // Records read as objects or as arrays in field order; in an array of two, the first item is
    // the days and the second the lifetime. Missing counters read as 0, so [5] is five words and
    // nothing else, but both top-level parts are required. Counts must be whole unsigned numbers
    // as parsed: 5.0 and 5e1 arrive as floating point and are refused, and so is 2^64, which no
    // longer fits in 64 bits.
    const std::vector<Case> cases = {
        {"object form", R"({"days":{"2026-12-15":{"words":5,"chars":6,"sessions":1,"audioSec":2}},"lifetime":{}})",
         true, {5, 6, 1, 2}},
        {"array form", R"([{"2026-12-15":[5,6,1,2.5]},[5]])", true, {5, 6, 1, 2.5}},
        {"short array and extra key", R"({"days":{"2026-12-15":[5]},"lifetime":{"x":1},"extra":true})", true, {5}},
        {"no audioSec", R"({"days":{"2026-12-15":{"words":5}},"lifetime":{}})", true, {5}},
        {"max count", R"({"days":{"2026-12-15":{"words":18446744073709551615}},"lifetime":{}})", true,
         {std::numeric_limits<std::uint64_t>::max()}},
        {"5.0", R"({"days":{"2026-12-15":{"words":5.0}},"lifetime":{}})", false},
        {"5e1", R"({"days":{"2026-12-15":{"words":5e1}},"lifetime":{}})", false},
        {"-1", R"({"days":{"2026-12-15":{"words":-1}},"lifetime":{}})", false},
        {"2^64", R"({"days":{"2026-12-15":{"chars":18446744073709551616}},"lifetime":{}})", false},
        {"null count", R"({"days":{"2026-12-15":{"sessions":null}},"lifetime":{}})", false},
        {"null audio", R"({"days":{"2026-12-15":{"audioSec":null}},"lifetime":{}})", false},
        {"text audio", R"({"days":{},"lifetime":{"audioSec":"1"}})", false},
        {"no lifetime", R"({"days":{}})", false},
        {"no days", R"({"lifetime":{}})", false},
        {"days not an object", R"({"days":[],"lifetime":{}})", false},
        {"array of one", R"([{}])", false},
        {"day array of five", R"({"days":{"2026-12-15":[1,2,3,4,5]},"lifetime":{}})", false},
        {"a number", "7", false},
    };
    for (const auto& c : cases) {
        auto data = stats::from_json(json::parse(c.stored));
        // Stops the test on a mismatch, because the next check reads `data`, which holds no value
        // when the row was refused.
        ASSERT_EQ(data.has_value(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(data->days.at("2026-12-15"), c.day) << c.name;
        }
        // load_data turns every failure into empty statistics.
        testing_support::TestApp t;
        // A new app for each row, so that nothing stored by an earlier row can answer for this
        // one.
        t.store.store("stats.json")->set("stats", json::parse(c.stored));
        if (!c.ok) {
            EXPECT_EQ(stats::load_data(t.app()), StatsData{}) << c.name;
        }
    }
}

// What does not read is kept beside the new file, next to older copies, and the log line
// says why without quoting the file: neither a key nor a string of it.
TEST(StatsRecord, UnreadableValueOrFileIsMovedAsideNotLost) {
    // `file` is the raw content put on disk, and `damage` is the reason expected between the
    // brackets of the log line.
    struct Case {
        const char* name;
        std::string file;
        std::string damage;
    };
    // Valid JSON, but 200000 levels deep against a limit of 64. It has to be refused by its depth,
    // since code that calls itself once per level could run out of stack on it.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::string secret = "sk-T0KEN-q7rT2xY";
    // A key that is opened and never closed, more than 3 MiB long. A parser message that quotes
    // the text it stopped at would copy all of it into the log.
    const std::string cut = R"({"stats": {"days": {")" + secret + std::string(3 << 20, 'x');
    // Reasons give a place, not content. Entries count from 1 in key order: "2026-12-13" sorts
    // before the long key, which is therefore entry 2. Columns for a cut-off file point one past
    // its last byte, so the 32-byte second row reports column 33, and the last row computes its
    // column from the length in the same way.
    const std::vector<Case> cases = {
        {"value does not read", R"({"stats":{"days":{"2026-12-14":{"words":-1}},"lifetime":{}},"other":1})",
         "days, entry 1: words: negative"},
        {"file does not parse", "{\"stats\": {\"days\": {\"2026-12-14\"",
         "syntax error at line 1, column 33: unexpected end of input; expected ':'"},
        {"deep value", R"({"stats":{"days":{},"lifetime":{},"x":)" + deep + "}}", "nested deeper than 64 levels"},
        {"stored text as a key", R"({"stats":{"days":{"2026-12-13":{},")" + secret + std::string(3 << 20, 'x') +
                                     R"(":{"words":"1"}},"lifetime":{}}})",
         "days, entry 2: words: expected an unsigned integer, got string"},
        {"cut off in a 3 MiB key", cut,
         "syntax error at line 1, column " + std::to_string(cut.size() + 1) + ": invalid string: missing closing quote; expected string literal"},
    };
    for (const auto& c : cases) {
        FileApp f;
        spit(f.file(), c.file);
        // Takes the first name for a damaged copy, so the file has to go to stats.json.damaged-2.
        // Without this the test would not notice an older copy being overwritten.
        spit(f.dir / "stats.json.damaged", "older damage");
        EXPECT_EQ(stats::load_data(f.app()), StatsData{}) << c.name;
        // Counting begins from empty statistics, so the entry holds this dictation alone.
        const DayStats day = stats::record_dictation(f.app(), 2, 8, 1, d(2026, 12, 15));
        EXPECT_EQ(day, (DayStats{2, 8, 1, 1})) << c.name;
        // The unreadable file is kept as it was, beside the older copy; the new file holds the
        // fresh count.
        EXPECT_EQ(slurp(f.dir / "stats.json.damaged"), "older damage") << c.name;
        // Compares with == inside EXPECT_TRUE, so a failure does not print files of several
        // megabytes.
        EXPECT_TRUE(slurp(f.dir / "stats.json.damaged-2") == c.file) << c.name;
        auto fresh = json::parse(slurp(f.file()));
        EXPECT_EQ(fresh["stats"]["lifetime"]["sessions"], 1) << c.name;
        // One line in all for the read and the count above; reporting the same damage twice would
        // fail here.
        EXPECT_EQ(f.log.lines(), std::vector<std::string>{"[wendrix_lib::stats][WARN] [stats] stats.json не читается (" +
                                                          c.damage +
                                                          ") — отложен в stats.json.damaged-2, счёт начат заново"})
            << c.name;
        // Searches the whole captured text, beyond the line compared above, for part of the string
        // placed in the keys of two rows.
        EXPECT_EQ(f.log.text().find("T0KEN"), std::string::npos) << c.name;
        // The next count is an ordinary one.
        stats::record_dictation(f.app(), 1, 1, 1, d(2026, 12, 15));
        // The second count finds a readable file, so it must move nothing aside and log nothing:
        // the copy is unchanged, no third one appears and the log still has one line.
        EXPECT_TRUE(slurp(f.dir / "stats.json.damaged-2") == c.file) << c.name;
        EXPECT_FALSE(fs::exists(f.dir / "stats.json.damaged-3")) << c.name;
        EXPECT_EQ(f.log.lines().size(), 1u) << c.name;
    }
}

TEST(StatsRecord, DamagedFileThatCannotBeMovedIsNotOverwritten) {
    testing_support::TestApp t;
    testing_support::LogCapture log;
    auto store = t.store.store("stats.json");
    store->damaged = true;
    // With the damaged file unable to move, a save would destroy the only copy. The count is
    // therefore answered but not stored: the caller gets its entry, and `saves` stays at 0.
    store->set_aside_error = "read-only directory";
    EXPECT_EQ(stats::record_dictation(t.app(), 2, 8, 1, d(2026, 12, 15)), (DayStats{2, 8, 1, 1}));
    EXPECT_EQ(store->saves, 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("[ERROR] [stats] stats.json не читается"), std::string::npos) << log.lines()[0];
}

TEST(StatsRecord, StoreFailuresAreLoggedAndTheEntryStillReturned) {
    {
        testing_support::TestApp t;
        testing_support::LogCapture log;
        // No store can be opened, so there is nothing to add to and the entry is this dictation
        // alone, returned as usual after the error is logged.
        t.store.open_error = "no data directory";
        EXPECT_EQ(stats::record_dictation(t.app(), 12, 60, 4.5, d(2026, 12, 15)), (DayStats{12, 60, 1, 4.5}));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[wendrix_lib::stats][ERROR] [stats] store `stats.json` недоступен"});
    }
    {
        testing_support::TestApp t;
        testing_support::LogCapture log;
        t.store.store("stats.json")->save_error = "disk full";
        stats::record_dictation(t.app(), 1, 1, 1, d(2026, 12, 15));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[wendrix_lib::stats][ERROR] [stats] не удалось сохранить: disk full"});
        // The value stays set: the next count builds on it.
        EXPECT_EQ(stats::record_dictation(t.app(), 1, 1, 1, d(2026, 12, 15)).sessions, 2u);
    }
}

TEST(StatsRecord, ConcurrentCountsAreAllKept) {
    testing_support::TestApp t;
    // Built once before the threads: the handle is made lazily and not for concurrent first use.
    platform::App& app = t.app();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // Each count is a read, an addition and a write back. If two threads interleaved these
            // steps, one addition would be lost and the totals would fall short.
            for (int n = 0; n < 100; ++n) stats::record_dictation(app, 2, 3, 0.5, d(2026, 12, 15));
        });
    for (auto& th : threads) th.join();
    const StatsData data = stats::load_data(t.app());
    // 8 threads times 100 counts make 800 sessions, so 1600 words, 2400 chars and 400 seconds. The
    // seconds can be compared exactly because 0.5 and its sums have exact binary forms, whatever
    // order the threads run in.
    EXPECT_EQ(data.lifetime, (DayStats{1600, 2400, 800, 400}));
    EXPECT_EQ(data.days.at("2026-12-15").sessions, 800u);
}

TEST(StatsSummary, Table) {
    const Date today = d(2027, 1, 3);
    // Builds statistics from words per day. The lifetime is given separately and is 0 unless
    // stated, so a row can have words on its days and still expect no total minutes.
    auto with = [](std::vector<std::pair<std::string, std::uint64_t>> days, std::uint64_t lifetime_words = 0) {
        StatsData s;
        for (auto& [date, words] : days) s.days[date] = {words, 0, 1, 0};
        s.lifetime.words = lifetime_words;
        return s;
    };
    struct Case {
        const char* name;
        StatsData data;
        std::uint32_t speed;
        std::uint64_t week, streak, best, min_today, min_total;
    };
    // The week is today and the six days before it, so 2026-12-28 counts and 2026-12-27 does not.
    // A streak may end yesterday, as today is not over, but not earlier. In "today present" the
    // missing 1 January ends the streak at 2, the week is 20 + 1 + 1 = 22, and 20 words at speed
    // 40 are 0.5 minutes, rounded to 1. Speed 0 counts as 1, so 7 words give 7 minutes. Speed 1000
    // is brought down: 450 / 1000 would round to 0, while 450 / 300 is 1.5 and gives 2.
    const std::vector<Case> cases = {
        {"empty", {}, 40, 0, 0, 0, 0, 0},
        {"today present", with({{"2027-01-03", 20}, {"2027-01-02", 1}, {"2026-12-31", 1}}, 1000), 40, 22, 2, 20, 1, 25},
        {"today absent", with({{"2027-01-02", 60}, {"2027-01-01", 1}}), 40, 61, 2, 60, 0, 0},
        {"only today", with({{"2027-01-03", 59}}, 59), 40, 59, 1, 59, 1, 1},
        {"only the day before yesterday", with({{"2027-01-01", 1}}), 40, 1, 0, 1, 0, 0},
        {"week edge", with({{"2026-12-28", 3}, {"2026-12-27", 100}}), 40, 3, 0, 100, 0, 0},
        {"best day beyond the chart", with({{"2026-11-24", 900}, {"2027-01-03", 1}}), 40, 1, 1, 900, 0, 0},
        {"speed 0", with({{"2027-01-03", 7}}, 7), 0, 7, 1, 7, 7, 7},
        {"speed 1000", with({{"2027-01-03", 450}}, 450), 1000, 450, 1, 450, 2, 2},
    };
    for (const auto& c : cases) {
        const auto s = stats::summarize(c.data, today, c.speed);
        EXPECT_EQ(s.weekWords, c.week) << c.name;
        EXPECT_EQ(s.streakDays, c.streak) << c.name;
        EXPECT_EQ(s.bestDayWords, c.best) << c.name;
        EXPECT_EQ(s.minutesSavedToday, c.min_today) << c.name;
        EXPECT_EQ(s.minutesSavedTotal, c.min_total) << c.name;
        EXPECT_EQ(s.lifetime, c.data.lifetime) << c.name;
        // The chart has 14 days whatever the data holds, oldest first and ending today. The size
        // is asserted first because front() and back() need a chart that is not empty.
        ASSERT_EQ(s.chart.size(), 14u) << c.name;
        EXPECT_EQ(s.chart.front().date, "2026-12-21") << c.name;
        EXPECT_EQ(s.chart.back().date, "2027-01-03") << c.name;
        for (const auto& p : s.chart) {
            auto it = c.data.days.find(p.date);
            // A day without an entry still has its point, with 0 words.
            EXPECT_EQ(p.words, it == c.data.days.end() ? 0 : it->second.words) << c.name << " " << p.date;
        }
    }
    // Halves away from zero; huge counts never overflow the conversion.
    EXPECT_EQ(stats::minutes_saved(60, 40), 2u);
    // The maximum, 2^64 - 1, becomes 2^64 as a double, which no longer fits in the integer type.
    // The result must stop at the maximum, as converting such a value back is undefined.
    EXPECT_EQ(stats::minutes_saved(std::numeric_limits<std::uint64_t>::max(), 1),
              std::numeric_limits<std::uint64_t>::max());
    // Checked with a tolerance because doubles of this size are 8 apart, so the last digits depend
    // on rounding.
    EXPECT_NEAR(static_cast<double>(stats::minutes_saved(std::numeric_limits<std::uint64_t>::max(), 300)),
                6.1489146912365176e16, 1e3);
}

TEST(StatsSummary, ReplyKeysInRecordOrder) {
    StatsData data;
    data.days["2027-01-03"] = {3, 14, 1, 2.5};
    data.lifetime = {3, 14, 1, 2.5};
    // The reply keeps the order of the record, unlike the stored file, where keys are alphabetical
    // and audioSec comes first. The comparison is on text because parsed objects would compare
    // equal in any order.
    const std::string text = stats::to_json(stats::summarize(data, d(2027, 1, 3), 40)).dump();
    const std::string head =
              R"({"today":{"words":3,"chars":14,"sessions":1,"audioSec":2.5},"weekWords":3,)"
              R"("lifetime":{"words":3,"chars":14,"sessions":1,"audioSec":2.5},"streakDays":1,"bestDayWords":3,)"
              R"("minutesSavedToday":0,"minutesSavedTotal":0,"chart":[{"date":"2026-12-21","words":0},)"
              R"({"date":"2026-12-22","words":0},)";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // The closing brackets are part of the search, so today must be the last chart point and the
    // chart the last key.
    EXPECT_NE(text.find(R"({"date":"2027-01-03","words":3}]})"), std::string::npos);
}

}  // namespace
