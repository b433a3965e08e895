// Settings files the app could not take: each is kept beside the new file under a name of its
// own, and the log says where and why without quoting what the file holds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/store_json.h"
#include "settings.h"
#include "support/files.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using settings::Settings;
using testing_support::LogCapture;
using testing_support::slurp;
using testing_support::spit;
using testing_support::TestApp;

// One start of the app on `dir`: a store service of its own, which reads the file afresh.
struct Start {
    explicit Start(const fs::path& dir)
        : service(platform::make_json_store_service([dir] { return std::expected<fs::path, std::string>(dir); })) {
        t.extra.store = service.get();
    }
    platform::App& app() { return t.app(); }
    std::unique_ptr<platform::StoreService> service;
    TestApp t;
};

Settings google() {
    Settings s;
    s.provider = "google";
    return s;
}

// The name of the n-th copy kept beside settings.json.
std::string copy_name(int n) {
    return n == 1 ? "settings.json.damaged" : "settings.json.damaged-" + std::to_string(n);
}

// The lines of the settings module (the save also logs the hotkey it registers).
std::vector<std::string> settings_lines(const LogCapture& log) {
    std::vector<std::string> out;
    for (auto& line : log.lines())
        if (line.starts_with("[wendrix_lib::settings]")) out.push_back(std::move(line));
    return out;
}

// A broken file, different for each `i`.
std::string damaged(int i) { return R"({"settings":{"provider":"qwen","n":)" + std::to_string(i); }

// Stored files the app could not take as the record: each loads as the defaults without a
// crash, and the first save keeps the file's bytes beside the new file, next to an older copy.
TEST(SettingsDamaged, UntakenFilesLoadDefaultsAndAreKeptAsideOnTheFirstSave) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    std::string grows;  // 72 KB, but far past the read cap once written back with indentation
    for (int i = 0; i < 600; ++i) grows += (i ? "," : "") + nested(60);
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"deep array inside settings", R"({"settings":{"provider":"qwen","x":)" + nested(200000) + "}}"},
        {"deep unknown top-level key", R"({"settings":{"provider":"qwen"},"x":)" + nested(3000) + "}"},
        {"written back past the cap", R"({"settings":{"provider":"qwen"},"x":[)" + grows + "]}"},
        {"trailing comma", R"({"settings":{"provider":"qwen",}})"},
        {"refused value", R"({"settings":{"provider":"qwen","insertDelayMs":50.0}})"},
        {"over the read cap", R"({"settings":{"provider":"qwen","endpoint":")" + std::string(5 << 20, 'x') + R"("}})"},
        {"not an object", R"([{"provider":"qwen"}])"},
    };
    testing_support::TempDir temp;
    LogCapture log;
    const Settings next = google();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const fs::path dir = temp.path() / std::to_string(i);
        spit(dir / "settings.json", c.text);
        spit(dir / copy_name(1), "older");
        Start start(dir);

        EXPECT_EQ(settings::load_settings(start.app()), Settings{}) << c.name;
        EXPECT_TRUE(slurp(dir / "settings.json") == c.text) << c.name << ": a load changes nothing";

        ASSERT_TRUE(settings::save_settings(start.app(), next)) << c.name;
        EXPECT_EQ(slurp(dir / copy_name(1)), "older") << c.name;
        EXPECT_TRUE(slurp(dir / copy_name(2)) == c.text) << c.name;
        const std::string fresh = slurp(dir / "settings.json");
        EXPECT_LT(fresh.size(), 1000u) << c.name;
        EXPECT_EQ(json::parse(fresh)["settings"], settings::to_store_json(next)) << c.name;
        EXPECT_EQ(settings::load_settings(start.app()), next) << c.name;

        // The next save is an ordinary one: the kept files stay as they are.
        ASSERT_TRUE(settings::save_settings(start.app(), next)) << c.name;
        EXPECT_TRUE(slurp(dir / copy_name(2)) == c.text) << c.name;
        EXPECT_FALSE(fs::exists(dir / copy_name(3))) << c.name;
    }
    const std::vector<std::string> warned = settings_lines(log);
    ASSERT_EQ(warned.size(), cases.size());
    for (const auto& line : warned) {
        EXPECT_EQ(line.rfind("[wendrix_lib::settings][WARN] [settings] settings.json не читается (", 0), 0u) << line;
        EXPECT_NE(line.find(") — отложен в settings.json.damaged-2, настройки записаны заново"), std::string::npos)
            << line;
    }
    EXPECT_NE(warned[0].find("nested deeper than 64 levels"), std::string::npos) << warned[0];
    EXPECT_NE(warned[4].find("insertDelayMs"), std::string::npos) << warned[4];
}

// Files damaged at or after the token: the set-aside line names the place and kind of the
// damage, and neither the token nor megabytes of the file reach the log.
TEST(SettingsDamaged, FileHoldingTheTokenIsKeptAsideWithoutQuotingIt) {
    const std::string secret = "sk-T0KEN-q7rT2xY";
    const std::string head = R"({"settings":{"provider":"qwen","token":")" + secret;
    const auto column = [](const std::string& before) { return std::to_string(before.size() + 1); };
    const std::string big(3 << 20, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::string damage;
    };
    const std::vector<Case> cases = {
        {"cut off in the token", head,
         "syntax error at line 1, column " + column(head) + ": invalid string: missing closing quote"},
        {"line feed in the token", "{\n  \"settings\": {\n    \"token\": \"" + secret + "\nrest\"\n  }\n}",
         "syntax error at line 4, column 0: invalid string: control character U+000A (LF) must be escaped to "
         "\\u000A or \\n"},
        {"control character in the token", head + "\x07\"}}",
         "syntax error at line 1, column " + column(head) +
             ": invalid string: control character U+0007 (BEL) must be escaped to \\u0007"},
        {"invalid UTF-8 in the token", head + "\xff\"}}",
         "syntax error at line 1, column " + column(head) + ": invalid string: ill-formed UTF-8 byte"},
        {"cut off in a 3 MiB token", head + big,
         "syntax error at line 1, column " + column(head + big) + ": invalid string: missing closing quote"},
        {"token in a field of another type", R"({"settings":{"token":"x","autostart":")" + secret + R"("}})",
         "`settings`: invalid type for `autostart`: string, expected a boolean"},
    };
    for (const auto& c : cases) {
        testing_support::TempDir temp;
        LogCapture log;
        const fs::path dir = temp / "data";
        spit(dir / "settings.json", c.text);
        Start start(dir);
        EXPECT_EQ(settings::load_settings(start.app()), Settings{}) << c.name;
        ASSERT_TRUE(settings::save_settings(start.app(), google())) << c.name;
        EXPECT_TRUE(slurp(dir / copy_name(1)) == c.text) << c.name;

        EXPECT_EQ(settings_lines(log), std::vector<std::string>{
                                           "[wendrix_lib::settings][WARN] [settings] settings.json не читается (" +
                                           c.damage + ") — отложен в settings.json.damaged, настройки записаны заново"})
            << c.name;
        EXPECT_EQ(log.text().find("T0KEN"), std::string::npos) << c.name;
        for (const auto& line : log.lines()) EXPECT_LT(line.size(), 400u) << c.name;
    }
}

// Damaged files found at one start after another: each keeps a copy of its own, up to the
// five newest; the same bytes found again are kept as the newest, in place of their older copy.
TEST(SettingsDamaged, EveryDamagedStartKeepsItsOwnCopyUpToTheNewestFive) {
    testing_support::TempDir temp;
    LogCapture log;
    const fs::path dir = temp / "data";
    for (int i = 1; i <= 7; ++i) {
        spit(dir / "settings.json", damaged(i));
        Start start(dir);
        ASSERT_TRUE(settings::save_settings(start.app(), google())) << i;
        EXPECT_EQ(json::parse(slurp(dir / "settings.json"))["settings"], settings::to_store_json(google())) << i;
        const auto lines = settings_lines(log);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(i));
        EXPECT_NE(lines.back().find("— отложен в " + copy_name(i) + ", "), std::string::npos) << lines.back();
        if (i == 3) {
            for (int j = 1; j <= 3; ++j) EXPECT_EQ(slurp(dir / copy_name(j)), damaged(j)) << j;
        }
    }
    for (int j = 1; j <= 2; ++j) EXPECT_FALSE(fs::exists(dir / copy_name(j))) << j;
    for (int j = 3; j <= 7; ++j) EXPECT_EQ(slurp(dir / copy_name(j)), damaged(j)) << j;

    // Bytes already kept (their save never happened) are not kept twice: they move up to the
    // newest copy, so the next damages do not prune them first.
    spit(dir / "settings.json", damaged(6));
    Start again(dir);
    ASSERT_TRUE(settings::save_settings(again.app(), google()));
    EXPECT_NE(settings_lines(log).back().find("— отложен в " + copy_name(8) + ", "), std::string::npos)
        << settings_lines(log).back();
    EXPECT_FALSE(fs::exists(dir / copy_name(6)));
    EXPECT_EQ(slurp(dir / copy_name(8)), damaged(6));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 6);
    EXPECT_EQ(json::parse(slurp(dir / "settings.json"))["settings"], settings::to_store_json(google()));
}

// A directory or a FIFO under a copy's name takes no copy's place and never blocks a save;
// making room among the copies leaves them alone.
TEST(SettingsDamaged, WhatIsNotAFileUnderACopysNameIsPassedOver) {
    testing_support::TempDir temp;
    LogCapture log;
    const fs::path dir = temp / "data";
    fs::create_directories(dir / copy_name(1) / "inside");
    ASSERT_EQ(::mkfifo((dir / copy_name(2)).c_str(), 0600), 0);
    for (int i = 1; i <= 6; ++i) {
        spit(dir / "settings.json", damaged(i));
        Start start(dir);
        ASSERT_TRUE(settings::save_settings(start.app(), google())) << i;
        EXPECT_EQ(slurp(dir / copy_name(i + 2)), damaged(i)) << i;
        EXPECT_EQ(json::parse(slurp(dir / "settings.json"))["settings"], settings::to_store_json(google())) << i;
    }
    EXPECT_TRUE(fs::is_directory(dir / copy_name(1) / "inside"));
    EXPECT_TRUE(fs::is_fifo(dir / copy_name(2)));
    EXPECT_FALSE(fs::exists(dir / copy_name(3)));
    for (int i = 2; i <= 6; ++i) EXPECT_EQ(slurp(dir / copy_name(i + 2)), damaged(i)) << i;
    for (const auto& line : settings_lines(log)) EXPECT_NE(line.find("[WARN] [settings]"), std::string::npos) << line;
}

// A copy that cannot be made: the file stays as it was, nothing is stored, and the log says so.
TEST(SettingsDamaged, CopyThatCannotBeMadeIsLoggedAndStoresNothing) {
    TestApp t;
    LogCapture log;
    auto store = t.store.store("settings.json");
    store->damaged = true;
    store->set_aside_error = "read-only directory";
    Settings next = google();
    next.token = "tok";
    auto r = settings::save_settings(t.app(), next);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "read-only directory");
    EXPECT_EQ(store->saves, 0);
    // The token was kept before the copy was tried, and went back (there was none).
    EXPECT_EQ(t.credentials.secret, std::nullopt);
    EXPECT_EQ(settings_lines(log), std::vector<std::string>{
                               "[wendrix_lib::settings][ERROR] [settings] settings.json не читается (the file does not "
                               "read) и не отложен: read-only directory — настройки не записаны"});
}

}  // namespace
