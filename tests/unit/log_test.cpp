/*
 * Checks the text of a log line and how the log file grows, continues and starts over at its size
 * cap. The line format is tested directly with a fixed time. The file tests share a fixture that
 * points the process-wide logger at a file in a temporary directory, writes lines of equal length
 * and compares file sizes in multiples of that length. A second call to start within a test stands
 * for the next program start.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "log.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using logging::Level;
using namespace std::chrono;

using testing_support::slurp;

// 2026-03-01 23:59:58 UTC: local time in most zones would show another day or hour.
const system_clock::time_point kWhen = sys_days{year{2026} / 3 / 1} + hours{23} + minutes{59} + seconds{58};

// The last row has an empty message: the space after the level bracket stays.
TEST(LogLine, FormatTable) {
    struct Row {
        Level level;
        const char* target;
        const char* message;
        const char* want;
    } rows[] = {
        {Level::Info, "wendrix_lib", "[setup] Wendrix starting",
         "[2026-03-01][23:59:58][wendrix_lib][INFO] [setup] Wendrix starting"},
        {Level::Warn, "wendrix_lib::settings", "x", "[2026-03-01][23:59:58][wendrix_lib::settings][WARN] x"},
        {Level::Error, "wendrix_lib::recorder", "", "[2026-03-01][23:59:58][wendrix_lib::recorder][ERROR] "},
    };
    for (const auto& r : rows) EXPECT_EQ(logging::format_line(kWhen, r.target, r.level, r.message), r.want);
}

// The logger is global, so TearDown resets it after each test. This happens before the members are
// destroyed, and so before the temporary directory goes.
class LogFile : public ::testing::Test {
protected:
    void TearDown() override { logging::reset(); }
    // The fixed clock keeps the date text, and with it the line length, the same on each write.
    void start(std::uint64_t cap) {
        logging::Config config;
        config.to_stdout = false;
        config.file = file;
        config.cap = cap;
        config.clock = [] { return kWhen; };
        logging::configure(config);
    }
    // Every line written here is this long, newline included.
    static constexpr std::size_t kLine = sizeof("[2026-03-01][23:59:58][t][INFO] ") - 1 + 10 + 1;
    // Ten equal characters give 32 bytes of prefix, 10 of message and a newline, so kLine is 43.
    static void line(char c) { logging::write(Level::Info, "t", std::string(10, c)); }

    // Must be declared before file, whose initialiser uses it.
    testing_support::TempDir dir;
    fs::path file = dir / "nested" / "wendrix.log";
};

TEST_F(LogFile, CreatesDirectoryAndWritesLines) {
    start(logging::kFileCap);
    line('a');
    EXPECT_EQ(slurp(file), "[2026-03-01][23:59:58][t][INFO] aaaaaaaaaa\n");
}

TEST_F(LogFile, DebugAndTraceNeverWritten) {
    start(logging::kFileCap);
    logging::write(Level::Debug, "t", "debug");
    logging::write(Level::Trace, "t", "trace");
    EXPECT_EQ(slurp(file), "");
}

TEST_F(LogFile, ExistingFileIsContinuedAcrossStarts) {
    start(10 * kLine);
    line('a');
    start(10 * kLine);
    line('b');
    EXPECT_EQ(fs::file_size(file), 2 * kLine);
}

TEST_F(LogFile, FileAtCapIsBegunAfreshAtStart) {
    start(2 * kLine);
    line('a');
    line('b');
    ASSERT_EQ(fs::file_size(file), 2 * kLine);
    start(2 * kLine);
    // The file holds 86 bytes and the cap is 86. A write may fill the file exactly to the cap, but
    // a start that finds it that full empties it.
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(LogFile, LinePastTheCapStartsANewFileWithThatLine) {
    start(2 * kLine);
    line('a');
    line('b');  // exactly at the cap: still fits
    ASSERT_EQ(fs::file_size(file), 2 * kLine);
    line('c');
    const std::string content = slurp(file);
    EXPECT_EQ(content.size(), kLine);
    EXPECT_NE(content.find("cccccccccc"), std::string::npos);
    // One directory entry means that the full file was replaced, with no older copy kept beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(LogFile, LineLongerThanTheCapGoesIntoAnEmptyFile) {
    // The cap is 21 bytes and a line has 43. The line is still written whole, and the next one
    // replaces it.
    start(kLine / 2);
    line('a');
    EXPECT_EQ(fs::file_size(file), kLine);
    line('b');
    EXPECT_EQ(slurp(file).find("bbbbbbbbbb") != std::string::npos, true);
    EXPECT_EQ(fs::file_size(file), kLine);
}

}  // namespace
