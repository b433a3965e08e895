// SIGTERM, SIGINT and SIGHUP (the terminal that ran the app closed) end the real binary as the
// tray's Quit does: in the middle of a long answer or just after one, the keymap, Caps Lock and
// the layout group are left as they were before the dictation, and the exit status is 0.
// Run inside headless.sh, with_keyring.sh and with_pulse.sh.
#include <gtest/gtest.h>

// Before any X11 header: Xlib defines macros (Success, Status) that break cpp-httplib.
#include "support/fake_transcriber.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/dictation_suite.h"
#include "support/keyboard_mapping.h"
#include "support/sample_texts.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

struct SignalCase {
    const char* name;
    int signal;
    bool mid_text;  // while a long answer is being typed; else 0.1 s after a short one is whole
    int group;      // the locked group of a us,ru keymap
    friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

struct KeyboardState {
    std::vector<KeySym> mapping;
    bool caps = false;
    int group = 0;
};

KeyboardState keyboard_state(Display* d) {
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    return {keyboard_mapping(d), (state.locked_mods & LockMask) != 0, state.locked_group};
}

std::size_t keysyms_changed(const KeyboardState& a, const KeyboardState& b) {
    if (a.mapping.size() != b.mapping.size()) return std::max(a.mapping.size(), b.mapping.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.mapping.size(); ++i) n += a.mapping[i] != b.mapping[i];
    return n;
}

class QuitSignals : public DictationSuite, public ::testing::WithParamInterface<SignalCase> {
protected:
    // The keyboard as the next case expects to find it.
    void TearDown() override {
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
        XSync(display, False);
        (void)std::system("setxkbmap -layout us");
        DictationSuite::TearDown();
    }
};

TEST_P(QuitSignals, EndTheAppAsQuitDoesAndLeaveTheKeyboardAsItWas) {
    const SignalCase& c = GetParam();
    // Cyrillic on another group or on none, and symbols no group has: spare codes get bound.
    const std::string answer = c.mid_text ? prose_with_symbols(3000) : std::string(kSymbolText);
    FakeTranscriber provider(200, nlohmann::json{{"text", answer}}.dump());
    seed_settings(provider.endpoint());
    ASSERT_EQ(std::system("setxkbmap -layout us,ru"), 0);
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(c.group));
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
    XSync(display, False);
    ASSERT_NO_FATAL_FAILURE(start("Cmd+Shift+Space", c.mid_text ? std::vector<std::string>{"--stall"}
                                                                : std::vector<std::string>{}));
    const KeyboardState before = keyboard_state(display);
    ASSERT_TRUE(before.caps);
    ASSERT_EQ(before.group, c.group);

    ASSERT_NO_FATAL_FAILURE(dictate());
    if (c.mid_text) {
        ASSERT_FALSE(target->wait_some(60s).empty()) << app->output();
    } else {
        ASSERT_EQ(target->wait_text(answer, 60s), answer) << app->output();
        std::this_thread::sleep_for(100ms);
    }
    app->send_signal(c.signal);
    EXPECT_EQ(app->wait_exit(5s), std::optional<int>(0)) << app->output();
    const std::string name = std::string("SIG") + sigabbrev_np(c.signal);
    EXPECT_TRUE(app->wait_for_output("[shell] " + name + " received — quitting", 1s)) << app->output();

    const KeyboardState after = keyboard_state(display);
    EXPECT_EQ(keysyms_changed(before, after), 0u) << "keysyms left changed in the keymap";
    EXPECT_TRUE(after.caps) << "Caps Lock stays on";
    EXPECT_EQ(after.group, before.group);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignals,
                         ::testing::Values(SignalCase{"TermMidText", SIGTERM, true, 0},
                                           SignalCase{"IntMidTextOnRu", SIGINT, true, 1},
                                           SignalCase{"HupJustAfterText", SIGHUP, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
