// Holds of the hotkey while an answer is still being typed, through the real binary: the person
// holds the next dictation's hotkey at any moment, its keys held apart and sent on by the typer
// or going straight, and each hold is one recording; keys that XTest sends (a script's, an
// on-screen keyboard's) and the server's auto-repeat of them never make one. The server repeats
// held keys quickly here (after 150 ms, 200 per second). Run inside
// headless.sh, with_keyring.sh and with_pulse.sh.
#include <gtest/gtest.h>

// Before any X11 header: Xlib defines macros (Success, Status) that break cpp-httplib.
#include "support/fake_transcriber.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/dictation_suite.h"
#include "support/sample_texts.h"
#include "support/typing_checks.h"
#include "support/user_keyboard.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class DictationHolds : public DictationSuite {
protected:
    void SetUp() override {
        DictationSuite::SetUp();
        if (HasFatalFailure()) return;
        XAutoRepeatOn(display);
        XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 150, 5);
        XSync(display, False);
    }

    // Starts the app and a first dictation whose long answer is being typed when this returns.
    void dictating(FakeTranscriber& provider) {
        seed_settings(provider.endpoint());
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(dictate());
        ASSERT_FALSE(target->wait_some(60s).empty()) << app->output();
    }

    // The hotkey held through the XTest keyboard, as xdotool holds it.
    void xtest_hold(std::chrono::milliseconds hold) {
        const std::initializer_list<KeySym> keys = {XK_Super_L, XK_Shift_L, XK_space};
        for (KeySym k : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, k), True, CurrentTime);
        XSync(display, False);
        std::this_thread::sleep_for(hold);
        for (auto k = std::rbegin(keys); k != std::rend(keys); ++k)
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, *k), False, CurrentTime);
        XSync(display, False);
    }

    // The app's log, whole (its standard output is read only as far as a test waited for it).
    std::string log() const {
        std::ifstream in(log_file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::size_t recordings() const { return count_of(log(), "[hotkey] recording started"); }
};

// The holds land anywhere: mid-text, between texts, as a text starts. Every answer arrives
// whole, in order, and there are as many requests and recordings as holds (a repeat of the
// typer's copy of the held key taken for a new press would make one more, of nothing).
TEST_F(DictationHolds, EachHoldMidTextIsOneRecording) {
    // The window's one line stays narrower than X allows a window to be.
    const std::string answer = repeat_to(kRussianProse, 180);
    FakeTranscriber provider(200, json{{"text", answer}}.dump());
    ASSERT_NO_FATAL_FAILURE(dictating(provider));

    const auto seed = std::random_device{}();
    std::cerr << "holds seeded with " << seed << "\n";
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(50, 600), hold(150, 700);
    constexpr int kHolds = 20;
    for (int i = 0; i < kHolds; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        UserKeyboard keyboard;
        ASSERT_TRUE(keyboard) << "no keyboard besides the XTest ones";
        ASSERT_TRUE(keyboard.chord(kHotkeyKeys, true));
        std::this_thread::sleep_for(std::chrono::milliseconds(hold(random)));
        ASSERT_TRUE(keyboard.chord(kHotkeyKeys, false));
    }

    std::string want;
    for (int i = 0; i <= kHolds; ++i) want += answer;
    EXPECT_TRUE(same(target->wait_text(want, 600s), want));
    EXPECT_EQ(provider.wait_for(kHolds + 2, 2s).size(), static_cast<std::size_t>(kHolds + 1)) << app->output();
    EXPECT_EQ(recordings(), static_cast<std::size_t>(kHolds + 1)) << log();
}

// A hold through XTest, longer than the repeat delay: at once after the person's own keys were
// sent on by the typer (they held the hotkey mid-text), and again later. Only the person's hold
// records. What XTest's modifiers do to the text meanwhile is the script's doing: the text is
// not compared.
TEST_F(DictationHolds, XTestHoldsNeverRecordNotEvenRightAfterThePersonsKeys) {
    const std::string answer = repeat_to(kRussianProse, 3000);
    FakeTranscriber provider(200, json{{"text", answer}}.dump());
    ASSERT_NO_FATAL_FAILURE(dictating(provider));

    {
        UserKeyboard keyboard;
        ASSERT_TRUE(keyboard) << "no keyboard besides the XTest ones";
        ASSERT_TRUE(keyboard.chord(kHotkeyKeys, true));
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(keyboard.chord(kHotkeyKeys, false));
    }
    for (int i = 0; i < 3; ++i) {
        xtest_hold(1s);
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(provider.wait_for(2, 120s).size(), 2u) << app->output();
    // A recording the XTest holds had started would have ended with them.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(provider.wait_for(3, 1s).size(), 2u) << app->output();
    EXPECT_EQ(recordings(), 2u) << log();
}

}  // namespace
