// Typing 500 mixed Latin/Cyrillic characters with symbols into a focused GTK window, against
// xdotool on the same text in the same run. Needs an X server: run it through
// bench/typing_under_xvfb.sh. Time is the typing call alone (for xdotool, its process from
// start to exit); afterwards the window's text is compared with what was typed:
//   exact       share of runs whose text arrived exactly
//   chars_right characters that arrived in order (longest common subsequence), per run
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/linux/keyboard_xtest.h"
#include "support/typing_target.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::u32string code_points(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// 500 characters: Cyrillic, Latin, digits, punctuation, « » — ✓.
std::string text500() {
    const std::string piece = "Привет, world — «ёлка» ✓ 42; Hello, мир! ";
    std::string out;
    while (code_points(out).size() < 500) out += piece;
    std::size_t bytes = 0;
    for (int n = 0; n < 500; ++n) {
        const auto b = static_cast<unsigned char>(out[bytes]);
        bytes += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    }
    return out.substr(0, bytes);
}

std::size_t chars_right(const std::string& want, const std::string& got) {
    const auto a = code_points(want), b = code_points(got);
    std::vector<std::size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j)
            cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

struct Target {
    Display* display = XOpenDisplay(nullptr);
    testing_support::TypingTarget window{WENDRIX_TYPING_TARGET};
    bool ready = display && window.focus(display);
};

Target& target() {
    static Target t;
    return t;
}

template <class TypeFn>
void run(benchmark::State& state, TypeFn type) {
    auto& t = target();
    if (!t.ready) {
        state.SkipWithError("no X display or typing window");
        return;
    }
    const std::string text = text500();
    double exact = 0, right = 0;
    for (auto _ : state) {
        t.window.clear();
        const auto start = std::chrono::steady_clock::now();
        type(text);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::string got = t.window.wait_text(text, 5s);
        if (got != text) got = t.window.settle(1s).empty() ? got : t.window.settle(300ms);
        exact += got == text;
        right += static_cast<double>(chars_right(text, got));
    }
    state.counters["exact"] = benchmark::Counter(exact, benchmark::Counter::kAvgIterations);
    state.counters["chars_right"] = benchmark::Counter(right, benchmark::Counter::kAvgIterations);
    state.counters["chars"] = static_cast<double>(code_points(text).size());
}

void BM_XTestKeyboard(benchmark::State& state) {
    auto service = platform::make_xtest_keyboard();
    run(state, [&](const std::string& text) {
        auto keyboard = service->create();
        if (keyboard) (void)(*keyboard)->type(text);
    });
}
BENCHMARK(BM_XTestKeyboard)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// xdotool type --delay N, started without a shell.
void BM_Xdotool(benchmark::State& state) {
    const std::string delay = std::to_string(state.range(0));
    run(state, [&](const std::string& text) {
        std::vector<std::string> args = {"xdotool", "type", "--delay", delay, "--", text};
        if (state.range(0) < 0) args = {"xdotool", "type", "--", text};  // its default delay
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, nullptr, 0);
    });
}
BENCHMARK(BM_Xdotool)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond)->ArgName("delay_ms");
BENCHMARK(BM_Xdotool)->Arg(-1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond)->ArgName("default");

}  // namespace
