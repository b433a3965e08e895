#pragma once
// A suite that dictates through the real binary as a user does: settings seeded with a fake
// transcription service, the app started in a throwaway home, a focused typing window of the
// test's own, and the default hotkey held on Xvfb's own keyboard while speech plays into the
// headless "Test Mic". Run inside headless.sh, with_keyring.sh and with_pulse.sh.
// Include support/fake_transcriber.h before this header (and before any X11 header).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/app_process.h"
#include "support/typing_target.h"
#include "support/user_keyboard.h"
#include "support/x_display_suite.h"

namespace testing_support {

class DictationSuite : public XDisplaySuite {
protected:
    static constexpr const char* kHotkeyKeys = "super+shift+space";  // the default, as held

    void SetUp() override {
        for (const char* name : {"WENDRIX_BIN", "WENDRIX_TYPING_TARGET", "WENDRIX_TEST_SPEECH", "PULSE_SERVER"})
            ASSERT_NE(std::getenv(name), nullptr) << name << ": run through ctest";
        ASSERT_NE(display, nullptr);
        // A parameterised case's name holds a slash.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        home = fs::temp_directory_path() / ("wendrix-dictation-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(home);
        fs::create_directories(data_dir());
    }
    void TearDown() override {
        target.reset();
        app.reset();
        if (!HasFailure()) remove_home(home);
        else std::cerr << "kept " << home << "\n";
    }

    fs::path data_dir() const { return home / "data" / "com.wendrix.app"; }
    fs::path log_file() const { return home / "state" / "com.wendrix.app" / "wendrix.log"; }

    // Settings as the window would have saved them, except that the token is still in the file:
    // a token found there wins over the credential store, so no keyring needs to hold it.
    void seed_settings(const std::string& endpoint, const std::string& hotkey = "Cmd+Shift+Space") {
        const nlohmann::json settings = {{"settings",
                                          {{"provider", "openai"},
                                           {"hotkey", hotkey},
                                           {"endpoint", endpoint},
                                           {"token", "e2e-token"},
                                           {"model", "whisper-1"},
                                           {"insertDelayMs", 0},
                                           {"locale", "ru"},
                                           {"statsEnabled", true}}}};
        std::ofstream(data_dir() / "settings.json") << settings.dump(2);
    }

    // Starts the app, waits until its hotkey is registered, then focuses the test's window
    // (started with `target_args`).
    void start(const std::string& hotkey = "Cmd+Shift+Space", std::vector<std::string> target_args = {}) {
        ASSERT_NO_FATAL_FAILURE(start_app(hotkey));
        target = std::make_unique<TypingTarget>(std::getenv("WENDRIX_TYPING_TARGET"), std::move(target_args));
        ASSERT_TRUE(target->focus(display));
        focus_window = target->xid();
        ASSERT_TRUE(wait_focused(std::chrono::seconds(10))) << "the test window did not get the keyboard focus";
    }

    // Starts the app and waits until its hotkey is registered; the test sets `focus_window`.
    void start_app(const std::string& hotkey = "Cmd+Shift+Space") {
        app = std::make_unique<AppProcess>(home);
        ASSERT_TRUE(app->wait_for_output("[hotkey] hotkey registered: " + hotkey, std::chrono::seconds(60)))
            << app->output();
    }

    // The app maps its own window at start; the test's window must hold the focus.
    bool wait_focused(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            if (focus == focus_window) return true;
            XSetInputFocus(display, focus_window, RevertToParent, CurrentTime);
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Holds the hotkey (xdotool's spelling) while the speech plays into the microphone.
    void dictate(const std::string& keys = kHotkeyKeys) {
        ASSERT_TRUE(wait_focused(std::chrono::seconds(10)));
        UserKeyboard keyboard;
        ASSERT_TRUE(keyboard) << "no keyboard besides the XTest ones";
        ASSERT_TRUE(keyboard.chord(keys, true));
        const bool started = app->wait_for_output("[hotkey] recording started", std::chrono::seconds(30));
        const std::string play = std::string("paplay -d nullsink '") + std::getenv("WENDRIX_TEST_SPEECH") + "'";
        const int played = started ? std::system(play.c_str()) : -1;
        // Released whatever happened, so that no key stays down for the next case.
        ASSERT_TRUE(keyboard.chord(keys, false));
        ASSERT_TRUE(started) << app->output();
        ASSERT_EQ(played, 0);
    }

    fs::path home;
    std::unique_ptr<AppProcess> app;
    std::unique_ptr<TypingTarget> target;
    Window focus_window = None;  // where the dictations go
};

}  // namespace testing_support
