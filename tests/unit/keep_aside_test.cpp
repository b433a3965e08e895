// Keeping a file aside under a numbered name: which names count as copies and which are never
// touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "support/files.h"
#include "util/keep_aside.h"

namespace {

namespace fs = std::filesystem;
using testing_support::slurp;
using testing_support::spit;

std::string copy_name(int n) { return n == 1 ? "s.json.damaged" : "s.json.damaged-" + std::to_string(n); }

// The regular copies in `dir` by number, with what they hold.
std::map<int, std::string> regular_copies(const fs::path& dir) {
    std::map<int, std::string> out;
    for (int n = 1; n <= 20; ++n)
        if (fs::is_regular_file(fs::symlink_status(dir / copy_name(n)))) out[n] = slurp(dir / copy_name(n));
    return out;
}

TEST(KeepAside, NoFileMakesNoCopy) {
    testing_support::TempDir dir;
    auto kept = util::keep_aside(dir / "s.json", ".damaged", 5);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, std::nullopt);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Names outside the series, and a link under a copy's name (even to the same bytes), are
// neither counted as copies, nor followed, nor removed when room is made.
TEST(KeepAside, OnlyRegularFilesOfTheSeriesAreCopies) {
    testing_support::TempDir dir;
    const char* strangers[] = {"s.json.damaged-02", "s.json.damaged-x", "s.json.damaged-1", "s.json.damaged.bak",
                               "s.json.damaged-"};
    for (const char* name : strangers) spit(dir / name, name);
    spit(dir / "elsewhere", "first");
    fs::create_symlink(dir / "elsewhere", dir / "s.json.damaged");

    for (int i = 1; i <= 3; ++i) {
        const std::string bytes = i == 1 ? "first" : "bytes " + std::to_string(i);
        spit(dir / "s.json", bytes);
        auto kept = util::keep_aside(dir / "s.json", ".damaged", 1);
        ASSERT_TRUE(kept) << kept.error();
        const fs::path want = dir / ("s.json.damaged-" + std::to_string(i + 1));
        EXPECT_EQ(*kept, std::optional(want)) << i;
        EXPECT_EQ(slurp(want), bytes);
        EXPECT_FALSE(fs::exists(dir / "s.json"));
    }
    // Only the newest copy is kept; everything else is as it was.
    EXPECT_FALSE(fs::exists(dir / "s.json.damaged-2"));
    EXPECT_FALSE(fs::exists(dir / "s.json.damaged-3"));
    EXPECT_TRUE(fs::is_symlink(dir / "s.json.damaged"));
    EXPECT_EQ(slurp(dir / "elsewhere"), "first");
    for (const char* name : strangers) EXPECT_EQ(slurp(dir / name), name);
}

// Bytes kept before and found damaged again are kept as the newest copy, so that the newest
// damage is never the first to be pruned; the older copy of them goes, nothing is overwritten.
TEST(KeepAside, ARepeatedDamageIsKeptAsTheNewest) {
    struct Case {
        const char* name;
        std::string file;
        bool fifo_at_6;  // a FIFO under the sixth copy's name
        int want;        // the copy that holds the bytes afterwards
        std::map<int, std::string> copies;
        bool file_left;  // the newest copy held the bytes already
    };
    const Case cases[] = {
        {"same as the oldest", "d1", false, 6, {{2, "d2"}, {3, "d3"}, {4, "d4"}, {5, "d5"}, {6, "d1"}}, false},
        {"same as a middle one", "d3", false, 6, {{1, "d1"}, {2, "d2"}, {4, "d4"}, {5, "d5"}, {6, "d3"}}, false},
        {"same as the newest", "d5", false, 5, {{1, "d1"}, {2, "d2"}, {3, "d3"}, {4, "d4"}, {5, "d5"}}, true},
        {"past a FIFO", "d2", true, 7, {{1, "d1"}, {3, "d3"}, {4, "d4"}, {5, "d5"}, {7, "d2"}}, false},
        {"new bytes", "d6", false, 6, {{2, "d2"}, {3, "d3"}, {4, "d4"}, {5, "d5"}, {6, "d6"}}, false},
    };
    for (const auto& c : cases) {
        testing_support::TempDir dir;
        for (int n = 1; n <= 5; ++n) spit(dir / copy_name(n), "d" + std::to_string(n));
        if (c.fifo_at_6) {
            ASSERT_EQ(::mkfifo((dir / copy_name(6)).c_str(), 0600), 0);
        }
        spit(dir / "s.json", c.file);

        auto kept = util::keep_aside(dir / "s.json", ".damaged", 5);
        ASSERT_TRUE(kept) << c.name << ": " << kept.error();
        EXPECT_EQ(*kept, std::optional(dir / copy_name(c.want))) << c.name;
        EXPECT_EQ(regular_copies(dir.path()), c.copies) << c.name;
        EXPECT_EQ(fs::exists(dir / "s.json"), c.file_left) << c.name;
        if (c.fifo_at_6) {
            EXPECT_TRUE(fs::is_fifo(dir / copy_name(6))) << c.name;
        }

        // The caller's save, then a new damage: the repeated one is still among the five kept.
        spit(dir / "s.json", "newer");
        ASSERT_TRUE(util::keep_aside(dir / "s.json", ".damaged", 5)) << c.name;
        const auto after = regular_copies(dir.path());
        EXPECT_EQ(after.size(), 5u) << c.name;
        EXPECT_TRUE(std::ranges::any_of(after, [&](const auto& e) { return e.second == c.file; })) << c.name;
    }
}

}  // namespace
