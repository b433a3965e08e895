/*
 * Exercises the JSON file store against real files in a temporary directory: tests write starting
 * bytes, open a store by name, change keys in memory, save, and compare what is on disk. Opening
 * the same name twice on one service gives the same store object, so tests that need a fresh read
 * use a fresh name. A save leaves just the finished file behind, which is why several tests count
 * or list the directory entries as well as reading the text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/store_json.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

using testing_support::slurp;
using testing_support::spit;

class JsonStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda holds `this` and reads `dir` when the service calls it, so the fixture has to
        // outlive the service.
        service = platform::make_json_store_service([this] { return std::expected<fs::path, std::string>(dir); });
    }

    testing_support::TempDir temp;
    // Initialised from `temp`, so it must stay declared after it. Members are destroyed in reverse
    // order, which ends the service before its directory goes.
    fs::path dir = temp.path();
    std::unique_ptr<platform::StoreService> service;
};

TEST_F(JsonStore, SavesPrettyWithKeysInByteOrderAndKeepsUnknownKeys) {
    spit(dir / "s.json", R"({"zeta": 1, "other": {"b": true, "a": [1, 2]}})");
    auto store = service->open("s.json").value();
    // A list of pairs that start with a string becomes a JSON object. "B" (0x42) sorts before "a"
    // (0x61), so the saved order is B, a, b.
    store->set("settings", {{"b", "x"}, {"B", "y"}, {"a", 2}});
    ASSERT_TRUE(store->save());
    EXPECT_EQ(slurp(dir / "s.json"),
              "{\n"
              "  \"other\": {\n"
              "    \"a\": [\n"
              "      1,\n"
              "      2\n"
              "    ],\n"
              "    \"b\": true\n"
              "  },\n"
              "  \"settings\": {\n"
              "    \"B\": \"y\",\n"
              "    \"a\": 2,\n"
              "    \"b\": \"x\"\n"
              "  },\n"
              "  \"zeta\": 1\n"
              "}");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "s.json").c_str(), &st), 0);
    // The mask drops the file type bits. Owner-only access is expected even though `spit` had
    // already created the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the file itself is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

TEST_F(JsonStore, LoadedOnceAndSetVisibleBeforeSave) {
    spit(dir / "s.json", R"({"k": 1})");
    auto first = service->open("s.json").value();
    // Changes the disk behind the service's back; still getting 1 below shows that the second open
    // did not read the file again.
    spit(dir / "s.json", R"({"k": 2})");
    auto second = service->open("s.json").value();
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(second->get("k"), nlohmann::json(1));
    first->set("k", 3);
    EXPECT_EQ(second->get("k"), nlohmann::json(3));
}

TEST_F(JsonStore, UnreadableOrNonObjectFilesCountAsEmpty) {
    for (const char* text : {"not json", "[1,2]", "\"text\"", ""}) {
        // A name per text keeps the cases apart: with one shared name, the second open would
        // return the first store, "a" already set.
        const std::string name = std::string("f") + std::to_string(std::hash<std::string>{}(text)) + ".json";
        spit(dir / name, text);
        auto store = service->open(name).value();
        EXPECT_FALSE(store->get("settings")) << text;
        store->set("a", 1);
        ASSERT_TRUE(store->save());
        EXPECT_EQ(slurp(dir / name), "{\n  \"a\": 1\n}") << text;
    }
}

TEST_F(JsonStore, InvalidUtf8IsReplacedNotThrown) {
    auto store = service->open("s.json").value();
    // The byte 0xFF never occurs in UTF-8. The literal is split because "b" is a hex digit and
    // would otherwise join the escape.
    store->set("k", std::string("a\xff" "b"));
    ASSERT_TRUE(store->save());
    EXPECT_EQ(slurp(dir / "s.json"), "{\n  \"k\": \"a\xEF\xBF\xBD" "b\"\n}");
}

TEST_F(JsonStore, FailedWriteKeepsTheOldFileWhole) {
    spit(dir / "s.json", R"({"k": 1})");
    auto store = service->open("s.json").value();
    // A directory in the way of the rename makes the write fail after the temporary file.
    fs::remove(dir / "s.json");
    // A regular file cannot be renamed over a directory, so the save gets as far as its last step
    // and fails there.
    fs::create_directories(dir / "s.json" / "blocker");
    store->set("k", 2);
    auto saved = store->save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("s.json"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(dir / "s.json" / "blocker"));
    // One entry, the blocking directory, means the failed save removed its temporary file too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

TEST_F(JsonStore, UnresolvableDirectoryFailsTheOpening) {
    // Making the service succeeds even here; the directory's error first shows when a store is
    // opened, and comes through unchanged.
    auto failing = platform::make_json_store_service(
        [] { return std::expected<fs::path, std::string>(std::unexpected("no home")); });
    auto opened = failing->open("s.json");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "no home");
}

// Files that are not a plain, modest JSON file: each counts as an empty store, opening never
// blocks, and the file itself is left as it was.
TEST_F(JsonStore, OddFilesCountAsEmptyAndAreLeftAlone) {
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    fs::create_directories(dir / "dir.json");
    // Valid JSON, but far past any file this system writes.
    std::string big = R"({"k": ")" + std::string(5 * 1024 * 1024, 'x') + R"("})";
    spit(dir / "big.json", big);
    for (const char* name : {"fifo.json", "dir.json", "big.json"}) {
        auto store = service->open(name).value();
        EXPECT_FALSE(store->get("k")) << name;
    }
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.json"));
    EXPECT_EQ(fs::file_size(dir / "big.json"), big.size());
}

TEST_F(JsonStore, StaleTemporaryFilesOfAKilledSaveAreRemoved) {
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const char* name : {".s.json.AbC123", ".s.json.zzzzzz"}) {
        spit(dir / name, "{");
        fs::last_write_time(dir / name, old);
    }
    // Same name pattern as the two removed files; its recent modification time is what spares it.
    spit(dir / ".s.json.young1", "{");    // may be a save in progress elsewhere
    spit(dir / ".other.json.AbC123", "{");  // not this file's
    fs::last_write_time(dir / ".other.json.AbC123", old);
    auto store = service->open("s.json").value();
    store->set("k", 1);
    ASSERT_TRUE(store->save());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before comparing.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".other.json.AbC123", ".s.json.young1", "s.json"}));
}

}  // namespace
