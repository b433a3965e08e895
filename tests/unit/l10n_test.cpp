/*
 * Checks how the interface language is chosen, how a dotted key becomes text, and how values and
 * counts are put into that text. A language code comes from the setting or the system's tag; the
 * current one then decides which catalog is read, with English behind it and the key itself as the
 * last resort. The current language is shared by the whole process, so a test that switches it
 * must restore English, which the tests without the fixture expect to find.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "l10n.h"
#include "platform/app.h"
#include "platform/paths.h"

namespace {

// Tests that switch the language put "en" back, whatever happens in between.
class LanguageTest : public ::testing::Test {
protected:
    // GoogleTest calls this after a failed assertion as well, so one failure here does not turn
    // later English expectations into failures too.
    void TearDown() override { l10n::set_locale("en"); }
};

// Reports a fixed system locale and counts the requests for it; the directory calls only return
// errors, as language choice has no use for them.
class FakePaths : public platform::Paths {
public:
    explicit FakePaths(std::string preferred) : preferred_(std::move(preferred)) {}
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        return std::unexpected("not used");
    }
    std::expected<std::filesystem::path, std::string> app_log_dir() const override {
        return std::unexpected("not used");
    }
    std::string preferred_locale() const override {
        ++asked;
        return preferred_;
    }
    // Mutable because the interface's method is const, yet has to count its calls.
    mutable int asked = 0;

private:
    std::string preferred_;
};

TEST(L10nResolve, SettingAndPreferredLocale) {
    struct Case {
        const char* setting;
        const char* preferred;
        const char* want;
    };
    // A setting must match a code exactly: "RU" and " ru" do not, so the system's tag decides.
    // From that tag only the piece before the first '-' or '_' counts, in either case: "RU_ru"
    // gives ru, while "rus" and "ru.UTF-8" are other pieces and "-ru" starts with an empty one.
    // Whatever is still unknown becomes en.
    const std::vector<Case> cases = {
        // Exact codes win over the system.
        {"ru", "en-US", "ru"},
        {"en", "ru_RU", "en"},
        {"zh", "", "zh"},
        // Everything else follows the system's tag.
        {"auto", "ru-RU", "ru"},
        {"auto", "RU_ru", "ru"},
        {"auto", "ru", "ru"},
        {"auto", "zh-Hans-CN", "zh"},
        {"auto", "zh_TW", "zh"},
        {"auto", "pt_BR", "en"},
        {"auto", "", "en"},
        {"auto", "-ru", "en"},
        {"auto", "rus", "en"},
        {"auto", "ru.UTF-8", "en"},
        {"", "ru_RU", "ru"},
        {"RU", "zh-CN", "zh"},
        {"ru-RU", "en-GB", "en"},
        {"ru-RU", "ru-RU", "ru"},
        {" ru", "de", "en"},
        {"fr", "ZH", "zh"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(l10n::resolve(c.setting, c.preferred), c.want)
            << "setting '" << c.setting << "', preferred '" << c.preferred << "'";
    }
}

TEST(L10nResolve, AsksTheSystemOnlyWhenTheSettingIsNoCode) {
    FakePaths paths("ru_RU");
    platform::Services services;
    // Services holds a plain pointer; paths is declared before app and so outlives it.
    services.paths = &paths;
    platform::App app(services);

    EXPECT_EQ(l10n::resolve(app, "zh"), "zh");
    // The counter separates "not asked" from "asked and ignored", which the returned code alone
    // could not show.
    EXPECT_EQ(paths.asked, 0);
    EXPECT_EQ(l10n::resolve(app, "auto"), "ru");
    EXPECT_EQ(paths.asked, 1);
}

TEST(L10nLookup, WalksDottedKeys) {
    const auto catalog = nlohmann::json::parse(R"({
        "a": {"b": "text", "e": "", "n": 5, "g": {"x": "deep"}, "": {"b": "empty piece"}},
        "": "root empty name",
        "top": "plain"
    })");
    struct Case {
        const char* key;
        std::optional<std::string> want;
    };
    // Each dot separates two names, and empty names are looked up like others: "a..b" goes through
    // a, then "", then b. For the same reason "a." ends on the group named "" inside a, and a
    // group is no text. An empty text counts as missing, which lets an untranslated entry fall
    // back to English.
    const std::vector<Case> cases = {
        {"a.b", "text"},
        {"a.g.x", "deep"},
        {"top", "plain"},
        {"a..b", "empty piece"},
        {"", "root empty name"},
        {"a", std::nullopt},       // group
        {"a.g", std::nullopt},     // group
        {"a.e", std::nullopt},     // empty text
        {"a.n", std::nullopt},     // number
        {"a.b.c", std::nullopt},   // walks past a text
        {"a.", std::nullopt},      // trailing empty piece
        {"a.missing", std::nullopt},
        {"top.", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(l10n::lookup(catalog, c.key), c.want) << "key '" << c.key << "'";
    }
    // Pieces are names only, so "0" does not index into an array.
    EXPECT_EQ(l10n::lookup(nlohmann::json::array({"a"}), "0"), std::nullopt);
}

TEST(L10nText, EnglishBeforeAnyLanguageIsSet) {
    // Nothing is set here, so this relies on the starting language being en and on earlier
    // switches having been undone.
    EXPECT_EQ(l10n::locale(), "en");
    EXPECT_EQ(l10n::t("tray.menu.quit"), "Quit");
}

TEST(L10nText, MissingKeysAndGroupsGiveTheKey) {
    EXPECT_EQ(l10n::t("no.such.key"), "no.such.key");
    EXPECT_EQ(l10n::t("notify"), "notify");
    EXPECT_EQ(l10n::t("notify.mic"), "notify.mic");
    EXPECT_EQ(l10n::t(""), "");
    EXPECT_EQ(l10n::t("tray.menu.quit."), "tray.menu.quit.");
    // Values still go into a key that is used as its own text.
    EXPECT_EQ(l10n::t("x.{error}", {{"error", "E"}}), "x.E");
}

TEST(L10nText, PlaceholderRules) {
    struct Case {
        const char* key;
        l10n::Values values;
        const char* want;
    };
    // Pairs are applied one after another, each to the text left by the one before. With status
    // first, the text becomes "(HTTP 5{body}): {body}" and then "(HTTP 5x): x"; with body first,
    // the {body} brought in by status stays. Values must therefore keep the order and the
    // duplicates it was given: of two "error" pairs the first uses up the placeholder and the
    // second finds nothing.
    const std::vector<Case> cases = {
        {"notify.asr.failed", {{"error", "boom"}}, "Recognition failed: boom"},
        // A value is not searched again by its own pair.
        {"notify.asr.failed", {{"error", "x {error} y"}}, "Recognition failed: x {error} y"},
        // ...but later pairs do search it.
        {"err.server", {{"status", "5{body}"}, {"body", "x"}}, "Server error (HTTP 5x): x"},
        {"err.server", {{"body", "x"}, {"status", "5{body}"}}, "Server error (HTTP 5{body}): x"},
        // No pair: the placeholder stays as written; an unused pair changes nothing.
        {"err.server", {{"status", "500"}}, "Server error (HTTP 500): {body}"},
        {"err.server", {}, "Server error (HTTP {status}): {body}"},
        {"notify.asr.failed", {{"hotkey", "F12"}}, "Recognition failed: {error}"},
        // Values with braces, empty values, and a repeated name.
        {"notify.asr.failed", {{"error", "}{"}}, "Recognition failed: }{"},
        {"notify.asr.failed", {{"error", ""}}, "Recognition failed: "},
        {"notify.asr.failed", {{"error", "a"}, {"error", "b"}}, "Recognition failed: a"},
        {"tray.stats_tooltip", {{"today", "today"}, {"words", "3 words"}},
         "Wendrix — today: 3 words"},
        // Names are matched whole, with their braces.
        {"notify.asr.failed", {{"err", "no"}, {"error}", "no"}}, "Recognition failed: {error}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(l10n::t(c.key, c.values), c.want) << "key " << c.key;
    }
}

// A value equal to its own placeholder must be stepped over once inserted; searching from the same
// spot again would never end.
TEST(L10nText, RepeatedPlaceholderIsReplacedEverywhere) {
    // The key itself is the text here, so it can hold the same name twice.
    EXPECT_EQ(l10n::t("{a}{a}.{a}", {{"a", "{a}"}}), "{a}{a}.{a}");
    EXPECT_EQ(l10n::t("{a}{a}.{a}", {{"a", "1"}}), "11.1");
    // Only the inner {a} is a placeholder, and doubled braces are no escape, so the outer pair
    // stays.
    EXPECT_EQ(l10n::t("{{a}}", {{"a", "x"}}), "{x}");
    // The first pair gives "{b}" and the second turns it into "{a}"; there is no further round for
    // the first pair.
    EXPECT_EQ(l10n::t("{a}", {{"a", "{b}"}, {"b", "{a}"}}), "{a}");
}

TEST_F(LanguageTest, SetLocaleReportsChange) {
    // The result tells whether the language differs from the one before, so this line needs en to
    // be current at the start.
    EXPECT_FALSE(l10n::set_locale("en"));
    EXPECT_TRUE(l10n::set_locale("ru"));
    EXPECT_EQ(l10n::locale(), "ru");
    EXPECT_FALSE(l10n::set_locale("ru"));
    // A code without a catalog is a change as well, and "r" must not pass for "ru" by its first
    // letter.
    EXPECT_TRUE(l10n::set_locale("r"));
    EXPECT_TRUE(l10n::set_locale("ru"));
    EXPECT_TRUE(l10n::set_locale("zh"));
    EXPECT_TRUE(l10n::set_locale("en"));
    EXPECT_EQ(l10n::locale(), "en");
}

TEST_F(LanguageTest, TextFollowsTheCurrentLanguage) {
    struct Case {
        const char* code;
        const char* want;
    };
    // Codes are compared as written here too: "RU" is not "ru" and reads English.
    const std::vector<Case> cases = {
        {"ru", "Выход"},
        {"zh", "Quit"},  // every Chinese text is empty
        {"en", "Quit"},
        {"de", "Quit"},  // any other code reads English
        {"RU", "Quit"},
    };
    for (const auto& c : cases) {
        l10n::set_locale(c.code);
        EXPECT_EQ(l10n::t("tray.menu.quit"), c.want) << c.code;
    }
    l10n::set_locale("ru");
    EXPECT_EQ(l10n::t("notify.hotkey.parse", {{"hotkey", "F1"}, {"error", "bad"}}),
              "Не удалось разобрать хоткей «F1»: bad");
    EXPECT_EQ(l10n::t("no.such.key"), "no.such.key");
}

TEST_F(LanguageTest, PluralWordForms) {
    struct Case {
        const char* code;
        std::uint64_t count;
        const char* want;
    };
    // Russian looks at the last two digits: 1 takes the first form but 11 does not, 2 to 4 the
    // second but 12 to 14 do not, and the rest the third. So 21 and 101 go with 1, while 111 goes
    // with 5. The two largest counts would print as -1 and -5 if they passed through a signed
    // 64-bit number.
    const std::vector<Case> cases = {
        {"en", 0, "0 words"},
        {"en", 1, "1 word"},
        {"en", 2, "2 words"},
        {"en", 21, "21 words"},
        {"en", 1000000, "1000000 words"},
        {"ru", 1, "1 слово"},
        {"ru", 21, "21 слово"},
        {"ru", 101, "101 слово"},
        {"ru", 2, "2 слова"},
        {"ru", 3, "3 слова"},
        {"ru", 4, "4 слова"},
        {"ru", 22, "22 слова"},
        {"ru", 34, "34 слова"},
        {"ru", 0, "0 слов"},
        {"ru", 5, "5 слов"},
        {"ru", 11, "11 слов"},
        {"ru", 12, "12 слов"},
        {"ru", 14, "14 слов"},
        {"ru", 20, "20 слов"},
        {"ru", 25, "25 слов"},
        {"ru", 111, "111 слов"},
        {"ru", 112, "112 слов"},
        {"ru", 18446744073709551615u, "18446744073709551615 слов"},
        {"ru", 18446744073709551611u, "18446744073709551611 слов"},  // ends in 11
        // Chinese forms are empty: the English category decides.
        {"zh", 1, "1 word"},
        {"zh", 3, "3 words"},
        {"xx", 1, "1 word"},
    };
    for (const auto& c : cases) {
        l10n::set_locale(c.code);
        EXPECT_EQ(l10n::plural("tray.words", c.count), c.want) << c.code << " " << c.count;
    }
}

TEST_F(LanguageTest, PluralWithoutFormsGivesTheKey) {
    for (const char* code : {"en", "ru", "zh"}) {
        l10n::set_locale(code);
        // The count is still shown, followed by the key in place of a word; a group that has no
        // forms of its own is treated the same.
        EXPECT_EQ(l10n::plural("no.key", 3), "3 no.key") << code;
        EXPECT_EQ(l10n::plural("tray", 1), "1 tray") << code;
    }
}

TEST_F(LanguageTest, ReadersSeeOneLanguageOrTheOther) {
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const auto text = l10n::t("tray.menu.quit");
                // Counts every text that belongs to neither language, including an empty one or
                // the bare key. Atomic, as four threads may add to it.
                if (text != "Quit" && text != "Выход") ++odd;
            }
        });
    }
    // The last round has an odd index, so the loop ends on en.
    for (int i = 0; i < 2000; ++i) l10n::set_locale(i % 2 == 0 ? "ru" : "en");
    // Readers leave their loop only on this flag, so it must be set before the joins; the joins in
    // turn must come before the locals the readers refer to go away.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(odd.load(), 0);
}

}  // namespace
