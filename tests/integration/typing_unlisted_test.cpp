// Windows that do not list the window manager's ping in WM_PROTOCOLS get no WM_PROTOCOLS message
// from us at all: xterm takes any such message for a request to close, and the shell and the
// job running in it die with it. A real xterm running a command, and a window of the test's
// own that closes as xterm does, each get a dictation's text and a text that binds the spare
// key codes anew many times, exactly, and stay open through the typer's end.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/typer/keyboard_xtest.h"
#include "support/sample_texts.h"
#include "support/typing_checks.h"
#include "support/x_display_suite.h"
#include "support/x_target_window.h"
#include "support/xterm.h"

namespace {

using namespace std::chrono_literals;
using testing_support::same;
using testing_support::XTerm;

class TypingUnlisted : public testing_support::XDisplaySuite {
protected:
    void SetUp() override { ASSERT_NE(display, nullptr); }

    void focus(Window w) {
        XSetInputFocus(display, w, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
    }

    // A dictation's text, then one that binds the spare key codes anew many times; then the
    // typer lets its codes go (they are emptied once the window counts as having read them) and
    // ends. `wait_text` gives what the window holds once it equals the text, or when it gives up.
    void type_then_end(const std::function<std::string(const std::string&)>& wait_text,
                       const std::function<void()>& clear) {
        auto keyboard = platform::make_xtest_keyboard();
        for (const std::string& text : {std::string("Привет, мир! Цена — 5 €."), testing_support::prose_with_symbols(400)}) {
            auto typer = keyboard->create();
            ASSERT_TRUE(typer);
            const auto typed = (*typer)->type(text);
            EXPECT_TRUE(typed) << (typed ? "" : typed.error().message);
            EXPECT_TRUE(same(wait_text(text), text));
            clear();
        }
        // Long enough for the typer to empty its codes while it still runs.
        std::this_thread::sleep_for(3s);
    }
};

TEST_F(TypingUnlisted, AnXtermRunningACommandGetsTheTextAndStaysOpen) {
    XTerm xterm;
    const Window window = xterm.wait_window(60s);
    ASSERT_NE(window, None) << "xterm did not start";
    focus(window);
    ASSERT_NO_FATAL_FAILURE(type_then_end([&](const std::string& want) { return xterm.wait_text(want, 60s); },
                                          [&] { xterm.clear(); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(xterm.alive()) << "xterm closed";
}

TEST_F(TypingUnlisted, AWindowThatClosesAtAnyProtocolMessageIsSentNone) {
    using testing_support::XTargetWindow;
    XTargetWindow::Options options;
    options.lists_ping = false;
    options.pong = XTargetWindow::Pong::Never;
    options.closes_on_any_protocol = true;
    XTargetWindow window(options);
    window.focus(display);
    ASSERT_NO_FATAL_FAILURE(type_then_end([&](const std::string& want) { return window.wait_text(want, 60s); },
                                          [&] { window.clear(); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(window.protocol_messages(), 0);
    EXPECT_FALSE(window.closed());
}

}  // namespace
