// Starts the real binary under the X server and D-Bus session that headless.sh provides,
// with a throwaway home, and looks at what a user would see.
#include <gtest/gtest.h>

#include "support/app_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings.h"

namespace {

using namespace testing_support;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Startup = AppFixture;

TEST_F(Startup, LogsStartLinesShowsTheWindowAndCloseOnlyHides) {
    AppProcess app(home);
    const std::vector<std::string> lines = {
        "[wendrix_lib][INFO] [setup] Wendrix starting",
        "[wendrix_lib][INFO] [setup] local model dir: " +
            (home / "data" / "com.wendrix.app" / "models" / "parakeet-tdt-0.6b-v3").string(),
        "[wendrix_lib][INFO] [i18n] locale setting=auto -> ru",
        "[wendrix_lib][INFO] [accessibility] trusted: ввод с клавиатуры разрешён",
        "[wendrix_lib::settings][INFO] [autostart] синхронизирован: enabled=false",
    };
    ASSERT_TRUE(app.wait_for_output(lines.back())) << app.output();
    // The run's first line, before the open-file limit and everything else.
    const std::string first = app.output().substr(0, app.output().find('\n'));
    EXPECT_TRUE(first.ends_with(lines.front())) << app.output();
    std::size_t at = 0;
    for (const auto& line : lines) {
        const auto found = app.output().find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << app.output();
        at = found + line.size();
    }

    auto w = find_window(display);
    ASSERT_TRUE(w) << "no window titled " << kTitle;
    ASSERT_TRUE(wait_map_state(display, *w, IsViewable));
    XWindowAttributes a{};
    XGetWindowAttributes(display, *w, &a);
    EXPECT_EQ(a.width, 720);
    EXPECT_EQ(a.height, 560);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(display, *w, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 640);
    EXPECT_EQ(hints.min_height, 480);

    // The window manager's close button sends WM_DELETE_WINDOW.
    send_close_request(display, *w);
    EXPECT_TRUE(wait_map_state(display, *w, IsUnmapped));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(app.running());

    // Start-up itself writes no settings. The page stores the record it loaded 400 ms after
    // its load: here the defaults, whether or not that save has happened yet.
    const auto stored = home / "data" / "com.wendrix.app" / "settings.json";
    if (fs::exists(stored)) {
        std::ifstream in(stored);
        const auto file = nlohmann::json::parse(in, nullptr, false);
        EXPECT_EQ(file, nlohmann::json({{"settings", settings::to_store_json(settings::Settings{})}}));
    }
    // The log file got the same lines.
    std::ifstream log(home / "state" / "com.wendrix.app" / "wendrix.log");
    std::stringstream content;
    content << log.rdbuf();
    EXPECT_TRUE(content.str().substr(0, content.str().find('\n')).ends_with(lines.front())) << content.str();
    EXPECT_NE(content.str().find(lines.back()), std::string::npos);
}

// A settings file nested 200,000 levels deep: the app starts on the defaults, and the page's
// first save keeps the file's bytes aside before it writes a new one.
TEST_F(Startup, DeepSettingsFileStartsOnDefaultsAndIsKeptAside) {
    const auto data = home / "data" / "com.wendrix.app";
    fs::create_directories(data);
    const std::string text =
        R"({"settings":{"provider":"qwen","x":)" + std::string(200000, '[') + std::string(200000, ']') + "}}";
    std::ofstream(data / "settings.json") << text;
    AppProcess app(home);
    ASSERT_TRUE(app.wait_for_output("[autostart]")) << app.output();
    ASSERT_TRUE(app.wait_for_output("[settings] settings.json не читается (nested deeper than 64 levels)"))
        << app.output();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(app.running());
    std::ifstream kept(data / "settings.json.damaged");
    std::stringstream bytes;
    bytes << kept.rdbuf();
    EXPECT_TRUE(bytes.str() == text);
    std::ifstream in(data / "settings.json");
    EXPECT_EQ(nlohmann::json::parse(in, nullptr, false),
              nlohmann::json({{"settings", settings::to_store_json(settings::Settings{})}}));
}

TEST_F(Startup, CtrlQQuitsWithStatusZero) {
    AppProcess app(home);
    ASSERT_TRUE(app.wait_for_output("[autostart]")) << app.output();
    auto w = find_window(display);
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_map_state(display, *w, IsViewable));
    XSetInputFocus(display, *w, RevertToParent, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(200ms);
    const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode q = XKeysymToKeycode(display, XK_q);
    XTestFakeKeyEvent(display, ctrl, True, 0);
    XTestFakeKeyEvent(display, q, True, 0);
    XTestFakeKeyEvent(display, q, False, 0);
    XTestFakeKeyEvent(display, ctrl, False, 0);
    XFlush(display);
    EXPECT_EQ(app.wait_exit(15s), std::optional<int>(0)) << app.output();
}

// Started with the soft open-file limit of a desktop session, the app runs with its hard limit:
// hung requests no longer take the last descriptors from the rest of the app.
TEST_F(Startup, RaisesItsOpenFileLimitToTheHardLimit) {
    rlimit mine{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mine), 0);
    if (mine.rlim_max != RLIM_INFINITY && mine.rlim_max <= 1024) GTEST_SKIP() << "the hard limit here is 1024 or less";
    std::optional<AppProcess> app;
    {
        rlimit low = mine;
        low.rlim_cur = 1024;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        app.emplace(home);  // the child starts with the lowered limit
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &mine), 0);
    }
    ASSERT_TRUE(app->wait_for_output("[autostart]")) << app->output();
    std::ifstream limits("/proc/" + std::to_string(app->pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max open files")) {
    }
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    std::string soft;
    fields >> soft;
    // An unlimited hard limit cannot be a soft one: then the kernel's ceiling.
    std::uint64_t ceiling = mine.rlim_max;
    if (mine.rlim_max == RLIM_INFINITY) std::ifstream("/proc/sys/fs/nr_open") >> ceiling;
    EXPECT_EQ(soft, std::to_string(ceiling)) << line;
    const auto raised = app->output().find("[wendrix_lib][INFO] [setup] open-file limit raised from 1024 to " + soft);
    EXPECT_NE(raised, std::string::npos) << app->output();
    EXPECT_LT(app->output().find("[wendrix_lib][INFO] [setup] Wendrix starting"), raised) << app->output();
}

}  // namespace
