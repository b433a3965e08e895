// The real binary, under the X server and D-Bus session that headless.sh provides, started on
// a damaged settings file: the page's first save keeps the file beside the new one, and what
// the user sees in the log and on standard output says where, never what the file held.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings.h"
#include "support/app_fixture.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The end of the line that the set-aside writes.
constexpr const char* kKeptLine = ", настройки записаны заново";

class DamagedSettings : public AppFixture {
protected:
    static fs::path data(const fs::path& home) { return home / "data" / "com.wendrix.app"; }
    static std::string log_of(const fs::path& home) {
        return slurp(home / "state" / "com.wendrix.app" / "wendrix.log");
    }

    // Starts the app in `home` on `text` as its settings file and waits until the page's first
    // save has kept the file aside and written the defaults; then the app is killed. The app's
    // standard output so far goes to `output`.
    ::testing::AssertionResult start_on(const fs::path& home, const std::string& text, std::string& output) {
        spit(data(home) / "settings.json", text);
        AppProcess app(home);
        const bool kept = app.wait_for_output(kKeptLine);
        output = app.output();
        if (!kept) return ::testing::AssertionFailure() << "no set-aside line:\n" << output.substr(0, 4000);
        const auto stored = nlohmann::json({{"settings", settings::to_store_json(settings::Settings{})}});
        for (int i = 0; i < 100; ++i) {
            if (nlohmann::json::parse(slurp(data(home) / "settings.json"), nullptr, false) == stored)
                return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(100ms);
        }
        return ::testing::AssertionFailure() << "the defaults were not saved";
    }
};

std::string copy_name(int n) {
    return n == 1 ? "settings.json.damaged" : "settings.json.damaged-" + std::to_string(n);
}

// Every line is short and none holds the token.
void expect_quotes_nothing(const std::string& text, const std::string& where) {
    EXPECT_EQ(text.find("T0KEN"), std::string::npos) << where;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 400u) << where << ": " << line.substr(0, 300);
}

TEST_F(DamagedSettings, TokenInTheFileReachesNeitherLogNorOutput) {
    const std::string head = R"({"settings":{"provider":"qwen","token":"sk-T0KEN-q7rT2xY)";
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"cut off in the token", head},
        {"control character in the token", head + "\x01\"}}"},
        {"invalid UTF-8 in the token", head + "\xff\"}}"},
        {"cut off in a 3 MiB token", head + std::string(3 << 20, 'x')},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const fs::path at = home / std::to_string(i);
        std::string output;
        ASSERT_TRUE(start_on(at, c.text, output)) << c.name;
        EXPECT_NE(output.find("[WARN] [settings] settings.json не читается (syntax error at line 1, column "),
                  std::string::npos)
            << c.name;
        expect_quotes_nothing(output, std::string(c.name) + ", standard output");
        expect_quotes_nothing(log_of(at), std::string(c.name) + ", wendrix.log");
        EXPECT_TRUE(slurp(data(at) / copy_name(1)) == c.text) << c.name;
    }
}

TEST_F(DamagedSettings, ThreeDamagedStartsKeepThreeCopies) {
    const std::vector<std::string> texts = {R"({"settings":{"provider":"qwen",)", R"({"settings":[1)", "\x7f"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string output;
        ASSERT_TRUE(start_on(home, texts[i], output)) << i;
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(slurp(data(home) / copy_name(static_cast<int>(i) + 1)), texts[i]) << i;
}

TEST_F(DamagedSettings, DirectoryInTheCopysPlaceNeitherBlocksTheSaveNorLosesTheFile) {
    fs::create_directories(data(home) / copy_name(1) / "inside");
    const std::string text = R"({"settings":{"provider":"qwen",)";
    std::string output;
    ASSERT_TRUE(start_on(home, text, output));
    EXPECT_NE(output.find("— отложен в " + copy_name(2) + kKeptLine), std::string::npos) << output;
    EXPECT_EQ(slurp(data(home) / copy_name(2)), text);
    EXPECT_TRUE(fs::is_directory(data(home) / copy_name(1) / "inside"));
}

}  // namespace
