// A dictation into a real xterm running a command, through the real binary: xterm lists only
// WM_DELETE_WINDOW and closes at any WM_PROTOCOLS message, so a dictation that asked it anything
// would close the terminal and end the job in it. The command gets the exact text, and the
// terminal stays open through the app's end. Run inside headless.sh, with_keyring.sh and
// with_pulse.sh.
#include <gtest/gtest.h>

// Before any X11 header: Xlib defines macros (Success, Status) that break cpp-httplib.
#include "support/fake_transcriber.h"

#include <signal.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "support/dictation_suite.h"
#include "support/sample_texts.h"
#include "support/typing_checks.h"
#include "support/xterm.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

using DictationXterm = DictationSuite;

TEST_F(DictationXterm, TheTerminalGetsTheTextAndStaysOpen) {
    // Symbols the keyboard lacks, and enough of them that the spare key codes are bound anew.
    const std::string answer = prose_with_symbols(300);
    FakeTranscriber provider(200, nlohmann::json{{"text", answer}}.dump());
    seed_settings(provider.endpoint());
    ASSERT_NO_FATAL_FAILURE(start_app());
    XTerm xterm;
    focus_window = xterm.wait_window(60s);
    ASSERT_NE(focus_window, None) << "xterm did not start";

    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_TRUE(same(xterm.wait_text(answer, 120s), answer)) << app->output();
    ASSERT_TRUE(app->wait_for_output("[typer] inserted", 30s)) << app->output();
    // The app empties its spare key codes once the window counts as having read them, then ends.
    std::this_thread::sleep_for(3s);
    app->send_signal(SIGTERM);
    EXPECT_TRUE(app->wait_exit(30s).has_value()) << app->output();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(xterm.alive()) << "xterm closed";
}

}  // namespace
