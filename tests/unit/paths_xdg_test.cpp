/*
 * Checks where the app's data and log directories lie and which language tag is preferred, both as
 * derived from environment variables. The pure helpers, which strip a locale name and append the
 * app's directory to a base, are tested in this process. The full lookup runs in death-test
 * children: each one applies its variables, builds the paths object, and reports through its exit
 * code whether the text it got is the text wanted.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/paths_xdg.h"

namespace {

using Env = std::vector<std::pair<const char*, std::optional<std::string>>>;

// No value removes the variable, while an empty string sets it to empty; the cases use both.
void apply(const Env& env) {
    for (const auto& [name, value] : env) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
}

// GLib keeps the directories it computed for the life of the process, so each case runs
// in a fresh child: it prints what it got and exits 1 on a mismatch.
[[noreturn]] void finish(const std::string& got, const std::string& want) {
    // Goes to stderr because a death test captures that stream and shows it when the child exits
    // with the wrong code.
    std::fprintf(stderr, "got \"%s\" want \"%s\"\n", got.c_str(), want.c_str());
    std::exit(got == want ? 0 : 1);
}

// Folds a path or an error into one string, so that the tests can compare both outcomes as text.
std::string shown(const std::expected<std::filesystem::path, std::string>& dir) {
    return dir ? dir->string() : "error: " + dir.error();
}

TEST(PathsXdg, LocaleTagStripsCodesetAndModifier) {
    // The codeset and modifier go first, and only then is C or POSIX turned into an empty tag,
    // which is why C.UTF-8 is empty as well. Cy shows that the whole name must match, not its
    // first letter.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ru_RU.UTF-8", "ru_RU"},     {"en", "en"},          {"sr_RS.UTF-8@latin", "sr_RS"},
        {"de_DE@euro", "de_DE"},      {"zh_CN.GB18030", "zh_CN"}, {"C", ""},
        {"C.UTF-8", ""},              {"POSIX", ""},         {"", ""},
        {"Cy", "Cy"},
    };
    for (const auto& [raw, tag] : cases) EXPECT_EQ(platform::locale_tag(raw), tag) << raw;
}

// The second argument turns up only in the error text, not in the path. An empty base and a
// relative one give different errors, and the relative one is quoted.
TEST(PathsXdg, AppDirUnderNeedsAnAbsoluteBase) {
    EXPECT_EQ(shown(platform::app_dir_under("/home/u/.local/share", "data")),
              "/home/u/.local/share/com.wendrix.app");
    EXPECT_EQ(shown(platform::app_dir_under("", "data")),
              "error: the user data directory is unknown");
    EXPECT_EQ(shown(platform::app_dir_under("rel/state", "state")),
              "error: the user state directory is not an absolute path: \"rel/state\"");
}

TEST(PathsXdgDeathTest, DirectoriesFollowXdgVariables) {
    // In this style the child starts the test binary anew instead of only forking, so directories
    // that GLib computed in the parent cannot leak in.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        Env env;
        std::string want;  // "data | log"
    };
    // The home case leaves one variable empty and the other unset, and both fall back to HOME. In
    // the last case the data directory fails while the log directory still resolves, so one bad
    // variable does not spoil the other.
    const std::vector<Case> cases = {
        {"xdg variables",
         {{"XDG_DATA_HOME", "/tmp/wx/data"}, {"XDG_STATE_HOME", "/tmp/wx/state"}},
         "/tmp/wx/data/com.wendrix.app | /tmp/wx/state/com.wendrix.app"},
        {"home fallback",
         {{"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", std::nullopt}, {"HOME", "/tmp/wx-home"}},
         "/tmp/wx-home/.local/share/com.wendrix.app | /tmp/wx-home/.local/state/com.wendrix.app"},
        {"relative base",
         {{"XDG_DATA_HOME", "rel/data"}, {"XDG_STATE_HOME", "/tmp/wx/state"}},
         "error: the user data directory is not an absolute path: \"rel/data\" | "
         "/tmp/wx/state/com.wendrix.app"},
    };
    for (const auto& c : cases) {
        // The variables change only in the child. The empty pattern accepts whatever it prints, so
        // the exit code alone decides.
        EXPECT_EXIT(
            {
                apply(c.env);
                const auto paths = platform::make_xdg_paths();
                finish(shown(paths->app_data_dir()) + " | " + shown(paths->app_log_dir()), c.want);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

TEST(PathsXdgDeathTest, PreferredLocaleFollowsLocaleVariables) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::optional<std::string> language, lc_all, lc_messages, lang;
        std::string want;
    };
    // The order of precedence is LANGUAGE, LC_ALL, LC_MESSAGES, LANG. From the list zh_CN:en the
    // first entry is taken. Each case sets or removes all four, so the settings of the machine
    // running the tests play no part.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, "ru_RU.UTF-8", "ru_RU"},
        {"zh_CN:en", std::nullopt, std::nullopt, "en_US.UTF-8", "zh_CN"},
        {std::nullopt, "sr_RS.UTF-8@latin", "ru_RU.UTF-8", "en_US.UTF-8", "sr_RS"},
        {std::nullopt, std::nullopt, "en", "ru_RU.UTF-8", "en"},
        {std::nullopt, std::nullopt, std::nullopt, "C.UTF-8", ""},
        {std::nullopt, std::nullopt, std::nullopt, "POSIX", ""},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                apply({{"LANGUAGE", c.language},
                       {"LC_ALL", c.lc_all},
                       {"LC_MESSAGES", c.lc_messages},
                       {"LANG", c.lang}});
                finish(platform::make_xdg_paths()->preferred_locale(), c.want);
            },
            ::testing::ExitedWithCode(0), "")
            << "want " << c.want;
    }
}

}  // namespace
