#pragma once
// A real xterm whose shell runs a command that appends each byte it reads to a file, as an editor
// or a job would take the keys. xterm lists only WM_DELETE_WINDOW and closes at any WM_PROTOCOLS
// message: the command dies with it.
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

class XTerm {
public:
    XTerm() {
        static std::atomic<int> made{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("wendrix-xterm-" + std::to_string(getpid()) + "-" + std::to_string(made++));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        const std::string id = (dir_ / "id").string(), out = (dir_ / "out").string();
        const std::string script = "echo $WINDOWID > '" + id + ".part' && mv '" + id + ".part' '" + id +
                                   "' && stty -icanon -echo && exec cat >> '" + out + "'";
        std::vector<std::string> words = {"xterm", "-u8", "-e", "sh", "-c", script};
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // UTF-8 in the terminal, whatever the test's locale.
        std::vector<std::string> env_words = {"LC_ALL=C.UTF-8"};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "LC_ALL=", 7) != 0) env_words.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& w : env_words) envp.push_back(w.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, "xterm", nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    }
    ~XTerm() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    XTerm(const XTerm&) = delete;
    XTerm& operator=(const XTerm&) = delete;

    // Its terminal window, once the command runs in it (None if xterm ended first).
    Window wait_window(std::chrono::seconds limit) {
        for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (!alive()) return None;
            if (std::filesystem::exists(dir_ / "id")) return std::stoul(read_bytes(dir_ / "id"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return None;
    }
    bool alive() {
        if (pid_ > 0 && !ended_ && waitpid(pid_, nullptr, WNOHANG) != 0) ended_ = true;
        return pid_ > 0 && !ended_;
    }
    std::string text() { return read_bytes(dir_ / "out"); }
    void clear() {
        std::error_code ignored;
        std::filesystem::resize_file(dir_ / "out", 0, ignored);
    }
    // What the command has read once it equals `want`, or when `limit` passes or xterm ends.
    std::string wait_text(const std::string& want, std::chrono::milliseconds limit) {
        std::string now;
        for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if ((now = text()) == want || !alive()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return now;
    }

private:
    static std::string read_bytes(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path dir_;
    pid_t pid_ = 0;
    bool ended_ = false;
};

}  // namespace testing_support
