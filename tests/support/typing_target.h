#pragma once
// Drives tests/integration/typing_target.py (a GTK text view), typing_target_qt.py (its Qt 5
// twin) or typing_target.tcl (its Tk twin): a focused window of the test's own that reports what
// it received. Needs $DISPLAY; the X focus is set on the window directly (there is no window
// manager under Xvfb).
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace testing_support {

class TypingTarget {
public:
    // `args` go to the script (such as "--stall").
    explicit TypingTarget(const std::string& script, std::vector<std::string> args = {}) {
        const bool tk = script.ends_with(".tcl");
        std::vector<std::string> words = {tk ? "wish" : "/usr/bin/python3", script};
        if (tk) words.push_back("--");
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        fcntl(from_, F_SETFL, O_NONBLOCK);
    }
    ~TypingTarget() {
        if (to_ >= 0) close(to_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (from_ >= 0) close(from_);
    }

    // Waits for the window and gives it the keyboard focus.
    bool focus(Display* d) {
        auto ready = next([](const nlohmann::json& j) { return j.contains("xid"); }, std::chrono::seconds(30));
        if (!ready) return false;
        xid_ = (*ready)["xid"].get<unsigned long>();
        XSetInputFocus(d, xid_, RevertToParent, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
    }

    bool clear() {
        if (write(to_, "clear\n", 6) != 6) return false;
        return next([](const nlohmann::json& j) { return j.contains("cleared"); }, std::chrono::seconds(10)).has_value();
    }

    // The text once the window has handled every event the X server sent it until now; nothing
    // when it does not answer within `limit`.
    std::optional<std::string> settled_text(std::chrono::milliseconds limit) {
        if (write(to_, "sync\n", 5) != 5) return std::nullopt;
        auto synced = next([](const nlohmann::json& j) { return j.contains("synced"); }, limit);
        if (!synced) return std::nullopt;
        return (*synced)["text"].get<std::string>();
    }

    // The text once it equals `want`, or the last text seen when `limit` passes first.
    std::string wait_text(const std::string& want, std::chrono::milliseconds limit) {
        std::string last;
        next([&](const nlohmann::json& j) {
            if (!j.contains("text")) return false;
            last = j["text"].get<std::string>();
            return last == want;
        }, limit);
        return last;
    }

    // The first text that is not empty, or "" when `limit` passes first.
    std::string wait_some(std::chrono::milliseconds limit) {
        std::string got;
        next([&](const nlohmann::json& j) {
            if (!j.contains("text")) return false;
            got = j["text"].get<std::string>();
            return !got.empty();
        }, limit);
        return got;
    }

    // Whatever arrives until the window has been quiet for `quiet`.
    std::string settle(std::chrono::milliseconds quiet) {
        std::string last;
        while (auto j = next([](const nlohmann::json& j) { return j.contains("text"); }, quiet))
            last = (*j)["text"].get<std::string>();
        return last;
    }

    unsigned long xid() const { return xid_; }

private:
    template <class Pred>
    std::optional<nlohmann::json> next(Pred pred, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (auto nl = buf_.find('\n'); nl != std::string::npos; nl = buf_.find('\n')) {
                auto j = nlohmann::json::parse(buf_.substr(0, nl), nullptr, false);
                buf_.erase(0, nl + 1);
                if (!j.is_discarded() && pred(j)) return j;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n == 0) return std::nullopt;
            if (n > 0) buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    unsigned long xid_ = 0;
    std::string buf_;
};

}  // namespace testing_support
