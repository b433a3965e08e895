// A typing process stopped (SIGSTOP, as a debugger or a job control stop does) at random moments
// of a long text: while it is stopped the X server serves every other client and the person's
// keyboard works, and once it goes on the text ends exact, with no key of ours left down (the
// server would repeat it over the stop) and the person's keys arrived once each, in order.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/sample_texts.h"
#include "support/typing_checks.h"
#include "support/user_keyboard.h"
#include "support/x_display_suite.h"
#include "support/x_target_window.h"

extern char** environ;

namespace {

using testing_support::nothing_held;
using testing_support::same;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::XTargetWindow;

// Longer than the server's auto-repeat delay (660 ms): a key left down across the stop repeats.
constexpr auto kStop = 1200ms;
// What the person types while the typer is stopped: letters the text never holds.
constexpr std::string_view kPersons = "qwer";

class StoppedTyping : public testing_support::XDisplaySuite {
protected:
    void SetUp() override {
        ASSERT_NE(display, nullptr);
        helper = std::getenv("WENDRIX_TYPE_AND_EXIT");
        ASSERT_NE(helper, nullptr);
    }

    // Its exit status once it exits, or -1 when it has not within `limit` (then it is killed).
    static int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                if (WIFSIGNALED(status)) std::fprintf(stderr, "the typing process ended by signal %d\n", WTERMSIG(status));
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (Clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                return -1;
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    const char* helper = nullptr;
};

// The person's letters taken out of what the window got, and the rest.
struct Parted {
    std::string text, persons;
};
Parted part(const std::string& got) {
    Parted p;
    for (char c : got) (kPersons.find(c) != std::string_view::npos ? p.persons : p.text) += c;
    return p;
}

TEST_F(StoppedTyping, StoppedMidTextFreezesNoOneAndEndsExact) {
    testing_support::UserKeyboard person;
    ASSERT_TRUE(person);
    const std::string text = testing_support::prose_with_symbols(1500);
    for (char c : kPersons) ASSERT_EQ(text.find(c), std::string::npos) << "the person's letters must be told apart";
    // Another client: its round trips show whether the server serves anyone but the stopped one.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    std::mt19937 random(20261217);
    std::uniform_int_distribution<std::size_t> moment(text.size() / 20, text.size() * 9 / 10);
    int mid_text = 0;
    Clock::duration slowest{};
    for (int trial = 0; trial < 22; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        XTargetWindow window({true, XTargetWindow::Pong::Gtk});
        window.focus(display);
        std::vector<char*> argv = {const_cast<char*>(helper), const_cast<char*>(text.c_str()), nullptr};
        pid_t pid = -1;
        // A process group of its own: a stopped process in a group that another process's exit
        // leaves orphaned gets SIGHUP from the kernel, and dies of it.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const int spawned = posix_spawn(&pid, helper, nullptr, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        ASSERT_EQ(spawned, 0);
        const std::size_t at = moment(random);
        const auto started = Clock::now();
        while (window.text().size() < at && Clock::now() - started < 60s) std::this_thread::sleep_for(1ms);
        kill(pid, SIGSTOP);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the typing process ended before it was stopped";
        mid_text += window.text().size() < text.size();

        const auto asked = Clock::now();
        auto answered = std::async(std::launch::async, [other] {
            XSync(other, False);
            return Clock::now();
        });
        auto typed = std::async(std::launch::async, [&person] {
            for (char c : kPersons) {
                const KeySym sym = XStringToKeysym(std::string(1, c).c_str());
                person.key(sym, true);
                std::this_thread::sleep_for(30ms);
                person.key(sym, false);
                std::this_thread::sleep_for(30ms);
            }
        });
        std::this_thread::sleep_until(asked + kStop);
        const bool served = answered.wait_for(0s) == std::future_status::ready;
        const bool keys_went = typed.wait_for(0s) == std::future_status::ready;
        kill(pid, SIGCONT);
        const auto round_trip = answered.get() - asked;
        typed.get();
        slowest = std::max(slowest, round_trip);
        EXPECT_TRUE(served) << "another client's round trip waited for the stopped process";
        EXPECT_TRUE(keys_went) << "the person's keyboard waited for the stopped process";

        // A busy machine may make the rest of a long text take minutes: bounds that only a
        // lost text reaches.
        EXPECT_EQ(wait_exit(pid, 300s), 0) << "the typing process did not end with the whole text";
        const auto end = Clock::now() + 60s;
        Parted got = part(window.text());
        while ((got.text != text || got.persons.size() < kPersons.size()) && Clock::now() < end) {
            std::this_thread::sleep_for(10ms);
            got = part(window.text());
        }
        EXPECT_TRUE(same(got.text, text)) << "the text once the process went on";
        EXPECT_EQ(got.persons, kPersons) << "the person's keys, once each and in order";
    }
    XCloseDisplay(other);
    EXPECT_GE(mid_text, 20) << "the stops must fall inside the text";
    RecordProperty("slowest_round_trip_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
    std::printf("slowest round trip of another client during a stop: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
}

}  // namespace
