// Keeping a file aside under a numbered name: which names count as copies and which are never
// touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "util/keep_aside.h"

namespace {

namespace fs = std::filesystem;
using testing_support::slurp;
using testing_support::spit;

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

}  // namespace
