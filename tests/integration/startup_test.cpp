// Starts the real binary under the X server and D-Bus session that headless.sh provides,
// with a throwaway home, and looks at what a user would see.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kTitle = "Wendrix — Настройки";

class App {
public:
    explicit App(const fs::path& home) : home_(home) {
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
            setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
            setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
            setenv("LANGUAGE", "ru_RU", 1);
            const char* bin = std::getenv("WENDRIX_BIN");
            execl(bin, bin, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~App() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }

    // Reads standard output until `needle` has appeared or the time runs out.
    bool wait_for_output(const std::string& needle, std::chrono::seconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (output_.find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[4096];
                ssize_t n = read(out_, buf, sizeof buf);
                if (n > 0) output_.append(buf, static_cast<std::size_t>(n));
                else if (n == 0) return output_.find(needle) != std::string::npos;
            }
        }
        return true;
    }

    std::optional<int> wait_exit(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    bool running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
    const std::string& output() const { return output_; }

private:
    fs::path home_;
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    std::string output_;
};

std::string window_title(Display* d, Window w) {
    Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) ==
            Success && data) {
        title.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
    }
    return title;
}

// The top-level window with our title, polled until it appears.
std::optional<Window> find_window(Display* d, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        Window root_ret, parent;
        Window* children = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n)) {
            for (unsigned i = 0; i < n; ++i) {
                if (window_title(d, children[i]) == kTitle) {
                    Window w = children[i];
                    XFree(children);
                    return w;
                }
            }
            if (children) XFree(children);
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

int map_state(Display* d, Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    return a.map_state;
}

bool wait_map_state(Display* d, Window w, int want, std::chrono::seconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (map_state(d, w) == want) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("WENDRIX_BIN"), nullptr);
        home = fs::temp_directory_path() / ("wendrix-home-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home);
        // Windows come and go while we walk the tree (WebKit's helpers); a vanished one is
        // simply not ours, not a reason to end the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
        fs::remove_all(home);
    }

    fs::path home;
    Display* display = nullptr;
};

TEST_F(Startup, LogsStartLinesShowsTheWindowAndCloseOnlyHides) {
    App app(home);
    const std::vector<std::string> lines = {
        "[wendrix_lib][INFO] [setup] Wendrix starting",
        "[wendrix_lib][INFO] [setup] local model dir: " +
            (home / "data" / "com.wendrix.app" / "models" / "parakeet-tdt-0.6b-v3").string(),
        "[wendrix_lib][INFO] [i18n] locale setting=auto -> ru",
        "[wendrix_lib][INFO] [accessibility] trusted: ввод с клавиатуры разрешён",
        "[wendrix_lib::settings][INFO] [autostart] синхронизирован: enabled=false",
    };
    ASSERT_TRUE(app.wait_for_output(lines.back())) << app.output();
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
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = *w;
    ev.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, *w, False, NoEventMask, &ev);
    XFlush(display);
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
    EXPECT_NE(content.str().find(lines.front()), std::string::npos);
    EXPECT_NE(content.str().find(lines.back()), std::string::npos);
}

TEST_F(Startup, CtrlQQuitsWithStatusZero) {
    App app(home);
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

}  // namespace
