// Key release to the first keystroke in the focused window, through the real binary: the
// default hotkey is held for five seconds as a person holds it (on Xvfb's own keyboard, not
// XTest's, whose keys the hotkey ignores), a loopback transcription service answers at once,
// `insertDelayMs` is 0, and a bare X window of the benchmark's own takes the keys.
// Run by bench/dictation_latency.sh (X server, D-Bus session, keyring, PulseAudio).
#include <benchmark/benchmark.h>

// Before any X11 header: Xlib defines macros (Success, Status) that break cpp-httplib.
#include "support/fake_transcriber.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/app_process.h"
#include "support/user_keyboard.h"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

constexpr auto kRecording = std::chrono::seconds(5);
constexpr const char* kHotkey = "super+shift+space";  // the default hotkey, pressed in this order

// The app with its settings, the loopback service and the window that receives the keys.
struct Rig {
    FakeTranscriber provider{200, R"({"text":"ok"})"};
    fs::path home = fs::temp_directory_path() / ("wendrix-bench-" + std::to_string(getpid()));
    std::unique_ptr<AppProcess> app;
    Display* display = nullptr;
    Window window = 0;
    std::unique_ptr<UserKeyboard> keyboard;
    KeyCode super = 0, shift = 0, space = 0;

    bool start() {
        fs::remove_all(home);
        fs::create_directories(home / "data" / "com.wendrix.app");
        const nlohmann::json settings = {{"settings",
                                          {{"provider", "openai"},
                                           {"endpoint", provider.endpoint()},
                                           {"token", "bench-token"},
                                           {"insertDelayMs", 0}}}};
        std::ofstream(home / "data" / "com.wendrix.app" / "settings.json") << settings.dump(2);
        app = std::make_unique<AppProcess>(home);
        if (!app->wait_for_output("[hotkey] hotkey registered", std::chrono::seconds(60))) {
            std::cerr << app->output();
            return false;
        }
        display = XOpenDisplay(nullptr);
        if (!display) return false;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
        XSelectInput(display, window, KeyPressMask | StructureNotifyMask | PropertyChangeMask);
        XMapWindow(display, window);
        for (XEvent ev; XNextEvent(display, &ev), ev.type != MapNotify;) {}
        super = XKeysymToKeycode(display, XK_Super_L);
        shift = XKeysymToKeycode(display, XK_Shift_L);
        space = XKeysymToKeycode(display, XK_space);
        keyboard = std::make_unique<UserKeyboard>();
        if (!*keyboard) std::cerr << "no keyboard besides the XTest ones\n";
        return super && shift && space && *keyboard;
    }

    ~Rig() {
        keyboard.reset();
        if (display) XCloseDisplay(display);
        app.reset();
        fs::remove_all(home);
    }

    void focus() {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }

    struct Arrival {
        Clock::time_point at;
        Time server_time;
        KeySym keysym;
    };
    struct Measured {
        Clock::duration took;  // from the first key up, on the benchmark's clock
        long server_ms;        // from the last key up, on the X server's clock
        long asr_ms = -1;      // the recognition's share, as the app logs it
    };
    int runs = 0;

    // The milliseconds of the app's last "[asr] recognized (N ms)" line, once run `n` is logged
    // as typed.
    long asr_ms_of_run(int n) {
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < until) {
            std::ifstream in(home / "state" / "com.wendrix.app" / "wendrix.log");
            int typed = 0;
            long ms = -1;
            for (std::string line; std::getline(in, line);) {
                if (line.find("[typer] inserted") != std::string::npos) ++typed;
                const auto at = line.find("[asr] recognized (");
                if (at != std::string::npos) ms = std::atol(line.c_str() + at + 18);
            }
            if (typed >= n) return ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    // The X server's time now: the timestamp of a property change on our window.
    Time server_now() {
        const Atom atom = XInternAtom(display, "WENDRIX_BENCH_CLOCK", False);
        XChangeProperty(display, window, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent ev;
        XWindowEvent(display, window, PropertyChangeMask, &ev);
        return ev.xproperty.time;
    }

    // The time from the release of the hotkey to the first key press in the window.
    std::optional<Measured> one_dictation() {
        focus();
        keyboard->chord(kHotkey, true);
        std::this_thread::sleep_for(kRecording);
        drain();  // the hotkey's own presses and their repeats reached the window too
        // The dictation ends with the hotkey's first key up, and typing waits for the rest.
        keyboard->key(XK_space, false);
        const auto released = Clock::now();
        keyboard->chord("super+shift", false);
        const Time released_server = server_now();
        const auto arrived = wait_key_press(released + std::chrono::seconds(30));
        if (!arrived) return std::nullopt;
        if (arrived->keysym != XK_o)
            std::cerr << "first key was keysym " << arrived->keysym << ", not 'o'\n";
        // Let the rest of the text arrive before the next run.
        while (wait_key_press(Clock::now() + std::chrono::milliseconds(300))) {}
        return Measured{arrived->at - released,
                        static_cast<long>(arrived->server_time) - static_cast<long>(released_server),
                        asr_ms_of_run(++runs)};
    }

    void drain() {
        XSync(display, False);
        while (XPending(display)) {
            XEvent ev;
            XNextEvent(display, &ev);
        }
    }

    // The next press of a key other than the hotkey's.
    std::optional<Arrival> wait_key_press(Clock::time_point until) {
        while (Clock::now() < until) {
            while (XPending(display)) {
                XEvent ev;
                XNextEvent(display, &ev);
                if (ev.type != KeyPress) continue;
                const auto k = ev.xkey.keycode;
                if (k != super && k != shift && k != space)
                    return Arrival{Clock::now(), ev.xkey.time, XLookupKeysym(&ev.xkey, 0)};
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            poll(&p, 1, static_cast<int>(std::max<long>(1, left.count())));
        }
        return std::nullopt;
    }
};

void BM_ReleaseToFirstKeystroke(benchmark::State& state) {
    // Ended at exit, which stops the app by its PID.
    static std::unique_ptr<Rig> rig = [] {
        auto r = std::make_unique<Rig>();
        if (!r->start()) r.reset();
        return r;
    }();
    if (!rig) {
        state.SkipWithError("the app did not start; run through bench/dictation_latency.sh");
        return;
    }
    for (auto _ : state) {
        const auto took = rig->one_dictation();
        if (!took) {
            state.SkipWithError("no keystroke arrived within 30 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(took->took).count());
        state.counters["server_ms"] = static_cast<double>(took->server_ms);
        state.counters["asr_ms"] = static_cast<double>(took->asr_ms);
    }
}

BENCHMARK(BM_ReleaseToFirstKeystroke)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

}  // namespace
