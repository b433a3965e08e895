#pragma once
// The real binary as a child process under the test's X server and D-Bus session, with a
// throwaway home, and what a user would see of its window.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const char* kTitle = "Wendrix — Настройки";

class AppProcess {
public:
    // `env`: more variables for the child, as NAME=value.
    explicit AppProcess(const fs::path& home, std::vector<std::string> env = {}) : home_(home) {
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
            for (auto& e : env) putenv(e.data());
            const char* bin = std::getenv("WENDRIX_BIN");
            execl(bin, bin, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~AppProcess() {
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
    pid_t pid() const { return pid_; }
    // What a terminal, a session manager or `kill` sends it.
    void send_signal(int signal) { kill(pid_, signal); }
    const std::string& output() const { return output_; }

private:
    fs::path home_;
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    std::string output_;
};

inline std::string window_title(Display* d, Window w) {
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
inline std::optional<Window> find_window(Display* d, std::chrono::seconds limit = 30s) {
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

inline int map_state(Display* d, Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    return a.map_state;
}

inline bool wait_map_state(Display* d, Window w, int want, std::chrono::seconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (map_state(d, w) == want) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Removes an app's home once the app is gone. Its web and network processes end a moment after
// it and may still write their caches there, so a removal that meets a new file is tried again.
inline void remove_home(const std::filesystem::path& home) {
    std::error_code ec;
    for (int i = 0; i < 50; ++i) {
        std::filesystem::remove_all(home, ec);
        if (!ec) return;
        std::this_thread::sleep_for(100ms);
    }
}

// What a window manager's close button sends.
inline void send_close_request(Display* d, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
}

}  // namespace testing_support
