// SIGTERM, SIGINT and SIGHUP end the shell's run with status 0, as Quit does, whether they come
// while the main loop runs or before it: GLib holds the latter until the loop turns. Runs under
// tests/integration/headless.sh.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <csignal>
#include <functional>
#include <string>

#include "platform/linux/gtk_shell.h"
#include "support/glib_after.h"

namespace {

const char* const kTitle = "Wendrix — Настройки";

using testing_support::after_ms;

struct SignalCase {
    const char* name;
    int signal;
    bool before_run;  // raised between create() and run(); else from the setup hook
};

class ShellSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ShellSignals, EndTheRunWithStatusZero) {
    const SignalCase& c = GetParam();
    auto created = platform::GtkShell::create({.label = "main", .title = kTitle}, "0.3.0");
    ASSERT_TRUE(created) << created.error();
    platform::GtkShell& shell = **created;
    int setups = 0;
    shell.set_hooks({.commands = {}, .invoke = {}, .setup = [&]() -> std::expected<void, std::string> {
        ++setups;
        if (!c.before_run) std::raise(c.signal);
        return {};
    }, .window_event = {}});
    if (c.before_run) std::raise(c.signal);
    // Only when the signal is lost: a status no signal gives.
    const guint deadline = after_ms(30000, [&] { shell.quit(3); });
    const int status = shell.run();
    g_source_remove(deadline);

    EXPECT_EQ(status, 0);
    // GLib's own thread hands an early signal to the loop, so the setup may come first.
    EXPECT_TRUE(setups == 1 || (c.before_run && setups == 0)) << setups << " setups";
}

INSTANTIATE_TEST_SUITE_P(Signals, ShellSignals,
                         ::testing::Values(SignalCase{"TermBeforeRun", SIGTERM, true},
                                           SignalCase{"IntBeforeRun", SIGINT, true},
                                           SignalCase{"HupBeforeRun", SIGHUP, true},
                                           SignalCase{"TermWhileRunning", SIGTERM, false},
                                           SignalCase{"IntWhileRunning", SIGINT, false},
                                           SignalCase{"HupWhileRunning", SIGHUP, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
