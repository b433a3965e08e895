// Typing realistic texts into a focused GTK window (or the Qt one that $WENDRIX_TYPING_TARGET
// names), against `xdotool type` at its default delay on the same texts in the same run. Needs
// an X server: run it through bench/typing_under_xvfb.sh. Each run starts from the keyboard as
// the X server has it (our spare key codes put back), as a new dictation does.
//   time         the typing call (for xdotool, its process from start to exit)
//   arrived_ms   from the start of the call until the window holds the whole text (call time
//                + 5 s when it never does)
//   exact        1 when the window's text equals the typed one
//   chars_right  characters that arrived in order (longest common subsequence)
//   map_changes  changes of the keyboard mapping that clients were told of, until the spare
//                key codes were put back: each makes every window rebuild its keymap
// The texts: 1,000 characters of Russian prose on a us keymap; 1,000 characters of English
// prose with a us,ru keymap locked on ru; symbols and emoji (71 distinct) between Russian words;
// the same without its emoji, which a Qt window under Xvfb takes long to draw (and every rebind
// waits for the window to have read the keys before it).
#include <benchmark/benchmark.h>

#include <X11/XKBlib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/typer/keyboard_xtest.h"
#include "support/keyboard_mapping.h"
#include "support/sample_texts.h"
#include "support/typing_target.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// The GTK window unless $WENDRIX_TYPING_TARGET names another fixture (its Qt twin).
const char* target_script() {
    const char* script = std::getenv("WENDRIX_TYPING_TARGET");
    return script && *script ? script : WENDRIX_TYPING_TARGET;
}

// Tells the connection of the core keyboard's keysyms changing from now on: XKB's event code
// and the core keyboard's device.
bool watch_mapping(Display* d, int& xkb_event, int& core) {
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(d, &opcode, &xkb_event, &error, &major, &minor)) return false;
    XkbDescPtr xkb = XkbGetMap(d, XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return false;
    core = xkb->device_spec;
    XkbFreeKeyboard(xkb, 0, True);
    return XkbSelectEvents(d, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
}

struct Target {
    Display* display = XOpenDisplay(nullptr);
    testing_support::TypingTarget window{target_script()};
    bool ready = display && window.focus(display);
    int xkb_event = -1, core = -1;
    bool watching = ready && watch_mapping(display, xkb_event, core);
};

// The changes of the core keyboard's keysyms since the last call.
int mapping_changes(Target& t) {
    XSync(t.display, False);
    int n = 0;
    XEvent ev;
    while (XCheckTypedEvent(t.display, t.xkb_event, &ev)) {
        const auto& xkb = reinterpret_cast<const XkbEvent&>(ev);
        n += xkb.any.xkb_type == XkbMapNotify && static_cast<int>(xkb.map.device) == t.core &&
             (xkb.map.changed & XkbKeySymsMask);
    }
    return n;
}

Target& target() {
    static Target t;
    return t;
}

struct Case {
    const char* name;
    std::string text;
    bool ru_locked;  // us,ru keymap with the second group locked
};

constexpr std::string_view kSymbols = testing_support::kSymbolText;

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"russian_prose_us", testing_support::repeat_to(testing_support::kRussianProse, 1000), false},
        {"english_prose_us_ru_on_ru", testing_support::repeat_to(testing_support::kEnglishProse, 1000), true},
        {"symbols_and_emoji", testing_support::repeat_to(testing_support::kSymbolText, 1000), false},
        {"symbols_without_emoji", testing_support::repeat_to(kSymbols.substr(0, kSymbols.find("Эмодзи")), 1000), false},
    };
    return all;
}

void set_keymap(Display* d, bool ru_locked) {
    (void)std::system(ru_locked ? "setxkbmap -layout us,ru" : "setxkbmap -layout us");
    XkbLockGroup(d, XkbUseCoreKbd, ru_locked ? 1 : 0);
    XSync(d, False);
}

template <class TypeFn>
void run(benchmark::State& state, const Case& c, TypeFn type) {
    auto& t = target();
    if (!t.ready) {
        state.SkipWithError("no X display or typing window");
        return;
    }
    set_keymap(t.display, c.ru_locked);
    const auto clean = testing_support::keyboard_mapping(t.display);
    double exact = 0, right = 0, arrived = 0, changes = 0;
    for (auto _ : state) {
        t.window.clear();
        mapping_changes(t);
        const auto start = Clock::now();
        type(c.text);
        const auto took = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        std::string got =
            t.window.wait_text(c.text, std::chrono::duration_cast<std::chrono::milliseconds>(took) + 5s);
        arrived += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (got != c.text) {
            const std::string later = t.window.settle(1s);
            if (!later.empty()) got = later;
        }
        exact += got == c.text;
        right += static_cast<double>(chars_right(c.text, got));
        // The next run starts as a new dictation does: with our spare key codes put back.
        testing_support::wait_mapping(t.display, clean, 5s);
        changes += mapping_changes(t);
    }
    set_keymap(t.display, false);
    state.counters["exact"] = benchmark::Counter(exact, benchmark::Counter::kAvgIterations);
    state.counters["chars_right"] = benchmark::Counter(right, benchmark::Counter::kAvgIterations);
    state.counters["arrived_ms"] = benchmark::Counter(arrived, benchmark::Counter::kAvgIterations);
    state.counters["map_changes"] = benchmark::Counter(changes, benchmark::Counter::kAvgIterations);
    state.counters["chars"] = static_cast<double>(code_points(c.text).size());
}

platform::KeyboardService& service() {
    static auto s = platform::make_xtest_keyboard();
    return *s;
}

void type_wendrix(const std::string& text) {
    auto keyboard = service().create();
    if (keyboard) (void)(*keyboard)->type(text);
}

// xdotool type at its default delay, started without a shell.
void type_xdotool(const std::string& text) {
    std::vector<std::string> args = {"xdotool", "type", "--", text};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, nullptr, 0);
}

const bool registered = [] {
    for (const Case& c : cases()) {
        benchmark::RegisterBenchmark((std::string("Typing/") + c.name + "/wendrix").c_str(),
                                     [&c](benchmark::State& s) { run(s, c, type_wendrix); })
            ->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Typing/") + c.name + "/xdotool_default").c_str(),
                                     [&c](benchmark::State& s) { run(s, c, type_xdotool); })
            ->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
