/*
 * Runs the application's setup hook and its window-event handler against test doubles, and checks
 * what a start logs, registers and leaves alone. A SetupHook test first writes paths, permissions,
 * stored settings or errors into `t`, then calls setup_app once, then reads the captured log lines
 * and the doubles' counters. That order matters, because the hook reads its surroundings while it
 * runs. Trouble at start must not stop it: the failure cases still expect setup_app to succeed.
 * Close handling needs no app, just a recording shell and an event that the handler changes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "l10n.h"
#include "lib.h"
#include "asr/local_asr.h"
#include "support/files.h"
#include "support/test_app.h"

namespace {

using testing_support::TestApp;

class SetupHook : public ::testing::Test {
protected:
    // The locale lives in l10n, outside the fixture, so without this reset a start in ru would
    // leave ru behind for later tests in the same process.
    void TearDown() override { l10n::set_locale("en"); }
    std::vector<std::string> lines() { return log.lines(); }

    // Declared before the app, so the capture is built first and destroyed last, around the app's
    // whole life.
    testing_support::LogCapture log;
    TestApp t;
};

TEST_F(SetupHook, FirstStartLogsInOrderAndTouchesNoStore) {
    t.paths.data_dir = "/home/u/.local/share/com.wendrix.app";
    t.paths.locale = "ru_RU";
    ASSERT_TRUE(lib::setup_app(t.app()));
    // "[setup] Wendrix starting" comes before the hook, as the run's first line.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "[wendrix_lib][INFO] [setup] local model dir: "
                           "/home/u/.local/share/com.wendrix.app/models/parakeet-tdt-0.6b-v3",
                           "[wendrix_lib][INFO] [i18n] locale setting=auto -> ru",
                           "[wendrix_lib][INFO] [accessibility] trusted: ввод с клавиатуры разрешён",
                           "[wendrix_lib::settings][INFO] [autostart] синхронизирован: enabled=false",
                           "[wendrix_lib::hotkey][INFO] [hotkey] hotkey registered: Cmd+Shift+Space",
                       }));
    EXPECT_EQ(l10n::locale(), "ru");
    auto local = t.app().state<local_asr::LocalAsr>();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->model_dir(), "/home/u/.local/share/com.wendrix.app/models/parakeet-tdt-0.6b-v3");
    // Start at login is synced both ways, every start.
    EXPECT_EQ(t.autostart.calls, std::vector<bool>{false});
    EXPECT_EQ(t.accessibility.prompts, 0);
    EXPECT_EQ(t.store.store("settings.json")->saves, 0);
    EXPECT_TRUE(t.notifier.shown.empty());
}

TEST_F(SetupHook, UntrustedPromptsOnceAndGoesOn) {
    t.accessibility.trusted = false;
    // Must be stored before the hook runs. The first test stores nothing and syncs false; this
    // value makes the one sync call true.
    t.store.store("settings.json")->data["settings"] = {{"autostart", true}};
    ASSERT_TRUE(lib::setup_app(t.app()));
    EXPECT_EQ(t.accessibility.prompts, 1);
    // The main thread never waits on the credential store.
    EXPECT_EQ(t.credentials.reads, 0);
    const auto l = lines();
    // Keeps l[2] in range: the warning comes third, after the model directory and locale lines. A
    // fourth line shows that setup went on.
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(l[2],
              "[wendrix_lib][WARN] [accessibility] нет разрешения — показан системный промпт (Специальные возможности)");
    EXPECT_EQ(t.autostart.calls, std::vector<bool>{true});
}

TEST_F(SetupHook, UnresolvableDataDirectoryUsesRelativeModels) {
    t.paths.data_error = "HOME is not set";
    ASSERT_TRUE(lib::setup_app(t.app()));
    const auto l = lines();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0], "[wendrix_lib][WARN] [setup] app_data_dir failed (HOME is not set) — using relative model dir");
    EXPECT_EQ(l[1], "[wendrix_lib][INFO] [setup] local model dir: models/parakeet-tdt-0.6b-v3");
}

TEST_F(SetupHook, AutostartFailureAtStartIsOnlyLogged) {
    t.autostart.error = "no config dir";
    ASSERT_TRUE(lib::setup_app(t.app()));
    const auto l = lines();
    ASSERT_GE(l.size(), 2u);
    // Second from the end, because the hotkey line still follows: a failed sync does not keep the
    // hotkey from being registered.
    EXPECT_EQ(l[l.size() - 2],
              "[wendrix_lib::settings][ERROR] [autostart] не удалось применить (enabled=false): no config dir");
    EXPECT_TRUE(t.notifier.shown.empty());
}

TEST(WindowEvents, CloseHidesInsteadOfClosing) {
    testing_support::RecordingShell shell;
    // The handler answers through the event itself, so the event must be a variable that can be
    // read afterwards.
    platform::WindowEvent close{platform::WindowEventKind::CloseRequested};
    lib::handle_window_event(shell, close);
    EXPECT_TRUE(close.prevent_close);
    EXPECT_FALSE(shell.visible);

    testing_support::RecordingShell other;
    platform::WindowEvent moved{platform::WindowEventKind::Other};
    lib::handle_window_event(other, moved);
    EXPECT_FALSE(moved.prevent_close);
    EXPECT_TRUE(other.visible);
}

}  // namespace
