/*
 * Checks the way of a hotkey from its text to a registered combination. The grammar tests parse
 * spellings into a set of modifiers and a key; apply_hotkey() registers the result with the fake
 * shortcut service and records it in the global hotkey::REGISTERED. A new combination is
 * registered before the old one is released, so a refusal leaves the old one working. Start-up and
 * saving the settings lead to the same registration, and the tests compare service calls, log
 * lines and notifications.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hotkey.h"
#include "l10n.h"
#include "lib.h"
#include "platform/shortcuts.h"
#include "settings.h"
#include "support/files.h"
#include "support/test_app.h"

namespace {

using platform::KeyState;
using platform::Shortcut;
using testing_support::TestApp;

TEST(HotkeyGrammar, ReadsEverySpellingAndRefusesMalformedTexts) {
    using namespace platform;
    struct Case { const char* text; std::optional<Shortcut> want; };
    const auto sc = [](std::uint8_t m, const char* key) { return std::optional<Shortcut>(Shortcut{m, key}); };
    // Cmd, Command and Super give one modifier, while CmdOrCtrl and its variants give Control.
    // Modifiers form a set, so "Shift+Shift+Enter" equals "Shift+Enter". White space around a part
    // is ignored, including U+3000 and U+00A0. Refused are empty parts, a key that is not last,
    // modifiers without a key, and unknown names; function keys end at F24.
    const Case cases[] = {
        {"Cmd+Shift+Space", sc(kSuper | kShift, "Space")},
        {"  cmd + shift+space ", sc(kSuper | kShift, "Space")},
        {"space", sc(0, "Space")},
        {"Command+A", sc(kSuper, "KeyA")},
        {"SUPER+keyz", sc(kSuper, "KeyZ")},
        {"CmdOrCtrl+1", sc(kControl, "Digit1")},
        {"cmdorcontrol+Digit9", sc(kControl, "Digit9")},
        {"CommandOrCtrl+F5", sc(kControl, "F5")},
        {"CommandOrControl+f24", sc(kControl, "F24")},
        {"Ctrl+Alt+Delete", sc(kControl | kAlt, "Delete")},
        {"Control+Option+Esc", sc(kControl | kAlt, "Escape")},
        {"Alt+Escape", sc(kAlt, "Escape")},
        {"Shift+Up", sc(kShift, "ArrowUp")},
        {"Shift+ArrowLeft", sc(kShift, "ArrowLeft")},
        {"Ctrl+PageDown", sc(kControl, "PageDown")},
        {"Ctrl+`", sc(kControl, "Backquote")},
        {"Ctrl+-", sc(kControl, "Minus")},
        {"Ctrl+=", sc(kControl, "Equal")},
        {"Alt+[", sc(kAlt, "BracketLeft")},
        {"Alt+]", sc(kAlt, "BracketRight")},
        {"Alt+\\", sc(kAlt, "Backslash")},
        {"Alt+;", sc(kAlt, "Semicolon")},
        {"Alt+'", sc(kAlt, "Quote")},
        {"Alt+,", sc(kAlt, "Comma")},
        {"Alt+.", sc(kAlt, "Period")},
        {"Alt+/", sc(kAlt, "Slash")},
        {"Shift+Shift+Enter", sc(kShift, "Enter")},
        {"Numpad0", sc(0, "Numpad0")},
        {"Ctrl+NumpadAdd", sc(kControl, "NumpadAdd")},
        {"Pause", sc(0, "Pause")},
        {"MediaPlayPause", sc(0, "MediaPlayPause")},
        {"Ctrl\u3000+\u00A0Tab", sc(kControl, "Tab")},
        {"Cmd+", std::nullopt},
        {"+Space", std::nullopt},
        {"Cmd++Space", std::nullopt},
        {"Cmd+Space+Shift", std::nullopt},
        {"Space+A", std::nullopt},
        {"Shift", std::nullopt},
        {"Ctrl+Shift", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"Hyper+A", std::nullopt},
        {"Ctrl+F25", std::nullopt},
        {"Ctrl+F0", std::nullopt},
        {"Ctrl+AB", std::nullopt},
        {"Ctrl+Ж", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_shortcut(c.text);
        if (c.want) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.want) << c.text;
            // A key that parses but has no keysym name could not be looked up by that name, so
            // each accepted row is checked for one.
            EXPECT_FALSE(keysym_name(got->key).empty()) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
}

TEST(HotkeyGrammar, ErrorTextNamesTheUntrimmedTextAndTheReason) {
    l10n::set_locale("en");
    // The message quotes the text with its outer spaces, exactly as it was given, although the
    // parser ignores them.
    auto got = hotkey::parse_hotkey(" Cmd+Space+Shift ");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "Failed to parse hotkey \" Cmd+Space+Shift \": only one key, and it comes last: \"Space\"");
    EXPECT_EQ(hotkey::parse_hotkey("Cmd+").error(),
              "Failed to parse hotkey \"Cmd+\": empty part in the shortcut (a \"+\" too many?)");
    EXPECT_EQ(hotkey::parse_hotkey("Ctrl+Shift").error(),
              "Failed to parse hotkey \"Ctrl+Shift\": the shortcut has no key after its modifiers");
}

TEST(HotkeyNormalized, TrimsAndUpperCasesEachPartAndKeepsEmptyParts) {
    struct Case { const char* in; const char* want; };
    // This is plain text work without a validity check: " ctrl+ " becomes "CTRL+" and keeps its
    // empty part. Upper-casing follows Unicode and may lengthen the text, as "straße" to "STRASSE"
    // shows.
    const Case cases[] = {
        {"cmd + shift+space", "CMD+SHIFT+SPACE"},
        {"Cmd+Shift+Space", "CMD+SHIFT+SPACE"},
        {" ctrl+ ", "CTRL+"},
        {"+a", "+A"},
        {"", ""},
        {"straße+ä", "STRASSE+Ä"},
    };
    for (const auto& c : cases) EXPECT_EQ(hotkey::normalized(c.in), c.want) << c.in;
}

class HotkeyModule : public ::testing::Test {
protected:
    void SetUp() override { l10n::set_locale("en"); }
    // Returns a copy taken under the lock, so a test can look at it after the lock is released.
    std::optional<hotkey::Registered> registered() {
        std::lock_guard lock(hotkey::REGISTERED.mu);
        return hotkey::REGISTERED.value;
    }

    testing_support::LogCapture log;
    TestApp t;
};

TEST_F(HotkeyModule, StartupChoosesSavedThenDefaultThenNone) {
    struct Case {
        const char* saved;
        const char* fallback;
        std::optional<std::string> text;
        std::optional<std::string> warning;
    };
    // A valid saved text is returned untouched, spaces included, and without a warning. If it does
    // not parse, the fallback is used with a warning; if that does not parse either, there is no
    // hotkey at all and the warning says so.
    const Case cases[] = {
        {" ctrl+f5 ", "Cmd+Shift+Space", " ctrl+f5 ", std::nullopt},
        {"Cmd+", "Cmd+Shift+Space", "Cmd+Shift+Space",
         "The hotkey in settings is invalid — using \"Cmd+Shift+Space\", please fix it in the settings window"},
        {"Cmd+", "+", std::nullopt,
         "The hotkey in settings is invalid and the system default fails to parse — auto-recording is disabled"},
    };
    for (const auto& c : cases) {
        auto [text, warning] = hotkey::startup_hotkey(c.saved, c.fallback);
        EXPECT_EQ(text, c.text) << c.saved;
        EXPECT_EQ(warning, c.warning) << c.saved;
    }
}

TEST_F(HotkeyModule, ApplyRegistersTheNewBeforeUnregisteringTheOld) {
    auto& app = t.app();
    ASSERT_TRUE(hotkey::apply_hotkey(app, "Cmd+Shift+Space"));
    ASSERT_TRUE(hotkey::apply_hotkey(app, "Ctrl+F5"));
    // The service names a combination in its own form: "Cmd+Shift+Space" appears as
    // "Shift+Super+Space". The order of the calls is the point here, with the old one released
    // last.
    EXPECT_EQ(t.shortcuts.calls, (std::vector<std::string>{"register Shift+Super+Space", "register Ctrl+F5",
                                                           "unregister Shift+Super+Space"}));
    EXPECT_EQ(registered()->normalized, "CTRL+F5");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[wendrix_lib::hotkey][INFO] [hotkey] hotkey registered: Cmd+Shift+Space",
                               "[wendrix_lib::hotkey][INFO] [hotkey] hotkey registered: Ctrl+F5",
                           }));
}

TEST_F(HotkeyModule, SameHotkeyInAnotherSpellingChangesNothing) {
    auto& app = t.app();
    ASSERT_TRUE(hotkey::apply_hotkey(app, "Cmd+Shift+Space"));
    // Both spellings normalize to "CMD+SHIFT+SPACE", so neither a service call nor a log line
    // follows.
    ASSERT_TRUE(hotkey::apply_hotkey(app, "cmd + shift + space"));
    EXPECT_EQ(t.shortcuts.calls, std::vector<std::string>{"register Shift+Super+Space"});
    EXPECT_EQ(log.lines().size(), 1u);
    // Gone from the service (another client took it meanwhile): registered again.
    t.shortcuts.registered.clear();
    // An equal text alone is not enough to skip the work: the service must also still hold the
    // combination.
    ASSERT_TRUE(hotkey::apply_hotkey(app, "Cmd+Shift+Space"));
    EXPECT_EQ(t.shortcuts.calls.back(), "register Shift+Super+Space");
}

TEST_F(HotkeyModule, TwoSpellingsOfOneCombinationKeepTheGrab) {
    auto& app = t.app();
    ASSERT_TRUE(hotkey::apply_hotkey(app, "Ctrl+A"));
    // The normalized texts differ, but both parse to Control and KeyA. Releasing the old hotkey
    // after registering the new one would drop the very combination just asked for, so the grab
    // has to survive while the recorded text changes.
    ASSERT_TRUE(hotkey::apply_hotkey(app, "CmdOrCtrl+A"));
    EXPECT_TRUE(t.shortcuts.registered.contains("Ctrl+KeyA"));
    EXPECT_EQ(registered()->normalized, "CMDORCTRL+A");
}

TEST_F(HotkeyModule, RefusedRegistrationKeepsTheOldHotkeyWorkingAndRecorded) {
    auto& app = t.app();
    ASSERT_TRUE(hotkey::apply_hotkey(app, "Cmd+Shift+Space"));
    t.shortcuts.refuse = Shortcut{platform::kControl, "F5"};
    // The leading space shows that the error quotes the text as given.
    auto failed = hotkey::apply_hotkey(app, " Ctrl+F5");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              "Failed to register hotkey \" Ctrl+F5\" — the combination is probably taken by another app: "
              "the combination is already taken by another application");
    EXPECT_EQ(registered()->normalized, "CMD+SHIFT+SPACE");
    EXPECT_TRUE(t.shortcuts.registered.contains("Shift+Super+Space"));
    // The refused registration is the last call, so no unregister followed it and the old
    // combination was left alone.
    EXPECT_EQ(t.shortcuts.calls.back(), "register Ctrl+F5");
    // Unparsable: the parse error, nothing asked of the service.
    const auto calls = t.shortcuts.calls.size();
    EXPECT_EQ(hotkey::apply_hotkey(app, "Ctrl+").error(),
              "Failed to parse hotkey \"Ctrl+\": empty part in the shortcut (a \"+\" too many?)");
    EXPECT_EQ(t.shortcuts.calls.size(), calls);
}

TEST_F(HotkeyModule, FromAWorkerTheChangeRunsOnTheMainThread) {
    // Runs everything at once on the calling thread but reports the main thread only inside
    // run_on_main(), so the test body looks like a worker. The hops count how often work was
    // passed over.
    struct MainOnly final : platform::Runtime {
        void spawn(std::function<void()> task) override { task(); }
        void spawn_blocking(std::function<void()> job) override { job(); }
        void run_on_main(std::function<void()> fn) override {
            ++hops;
            in_main = true;
            fn();
            in_main = false;
        }
        bool on_main_thread() const override { return in_main; }
        int hops = 0;
        bool in_main = false;
    } runtime;
    // Set before the first t.app() call, so that the app is built with this runtime.
    t.extra.runtime = &runtime;
    ASSERT_TRUE(hotkey::apply_hotkey(t.app(), "Ctrl+F5"));
    // One hop is enough: inside it on_main_thread() is true, so the work is not passed on again.
    EXPECT_EQ(runtime.hops, 1);
}

TEST_F(HotkeyModule, KeyEventsGoToTheHandlersGivenAtStartUp) {
    auto& app = t.app();
    std::vector<std::string> seen;
    // The first handler belongs to the press and the second to the release. They write to a local
    // list by reference, so they may be fired only while this test runs.
    app.manage(std::make_shared<hotkey::Handlers>(hotkey::Handlers{
        [&](platform::App&) { seen.push_back("down"); }, [&](platform::App&) { seen.push_back("up"); }}));
    ASSERT_TRUE(hotkey::apply_hotkey(app, "Cmd+Shift+Space"));
    ASSERT_TRUE(t.shortcuts.fire("Shift+Super+Space", KeyState::Pressed));
    ASSERT_TRUE(t.shortcuts.fire("Shift+Super+Space", KeyState::Released));
    EXPECT_EQ(seen, (std::vector<std::string>{"down", "up"}));
}

TEST_F(HotkeyModule, StartUpFallsBackToTheDefaultAndReportsARefusal) {
    // "Cmd+" has an empty part and does not parse, which sends start-up to the default.
    t.store.store("settings.json")->data["settings"] = {{"hotkey", "Cmd+"}};
    ASSERT_TRUE(lib::setup_app(t.app()));
    EXPECT_TRUE(t.shortcuts.registered.contains("Shift+Super+Space"));
    const auto l = log.lines();
    EXPECT_NE(std::find(l.begin(), l.end(),
                        "[wendrix_lib][WARN] [setup] The hotkey in settings is invalid — using \"Cmd+Shift+Space\", "
                        "please fix it in the settings window (в store: «Cmd+»)"),
              l.end());
    ASSERT_EQ(t.notifier.shown.size(), 1u);
    // The stored text stays as it was.
    EXPECT_EQ(t.store.store("settings.json")->data["settings"]["hotkey"], "Cmd+");

    // A second app with its own fakes, where the default combination is already taken. Set-up
    // still succeeds, and the refusal reaches the user as one notification and the log as an error
    // with the same text.
    TestApp taken;
    taken.shortcuts.refuse = Shortcut{platform::kSuper | platform::kShift, "Space"};
    ASSERT_TRUE(lib::setup_app(taken.app()));
    ASSERT_EQ(taken.notifier.shown.size(), 1u);
    EXPECT_EQ(taken.notifier.shown[0].second,
              "Failed to register hotkey \"Cmd+Shift+Space\" — the combination is probably taken by another app: "
              "the combination is already taken by another application");
    EXPECT_EQ(log.lines().back(), "[wendrix_lib][ERROR] [setup] " + taken.notifier.shown[0].second);
}

TEST_F(HotkeyModule, SavingWithTheSameHotkeyInOtherSpacingLogsNothingNew) {
    auto& app = t.app();
    ASSERT_TRUE(hotkey::apply_hotkey(app, "Cmd+Shift+Space"));
    settings::Settings s;
    s.hotkey = "cmd + shift + space";
    ASSERT_TRUE(settings::save_settings(app, s));
    // Still the one call from apply_hotkey() above: saving other spacing registers nothing.
    EXPECT_EQ(t.shortcuts.calls.size(), 1u);
    s.hotkey = "Alt+F5";
    ASSERT_TRUE(settings::save_settings(app, s));
    EXPECT_EQ(log.lines().back(), "[wendrix_lib::hotkey][INFO] [hotkey] hotkey registered: Alt+F5");
    s.hotkey = "Alt+";
    // A hotkey that does not parse makes the whole save fail, and the store keeps the "Alt+F5"
    // saved before.
    EXPECT_FALSE(settings::save_settings(app, s));
    EXPECT_EQ(t.store.store("settings.json")->data["settings"]["hotkey"], "Alt+F5");
}

}  // namespace
