// The push-to-talk dictation and the test dictation against fakes: audio, HTTP (the provider),
// tray, keyboard, notifier and the page's event channel.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "dictation/dispatch.h"
#include "dictation/test_panel.h"
#include "dictation/text.h"
#include "dictation/typing_line.h"
#include "l10n.h"
#include "platform/http.h"
#include "recorder/recorder.h"
#include "stats/data.h"
#include "support/fake_audio.h"
#include "support/files.h"
#include "support/test_app.h"
#include "tray.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TestApp;

// The provider: answers each request with the reply of its turn (the last one repeats),
// after that turn's delay.
class ScriptedProvider final : public platform::Http {
public:
    // Tests fill this by position, as in {200, body, 300ms}, so a new field belongs at the end.
    struct Reply {
        std::uint16_t status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};
        // When set, the reply waits for it.
        std::shared_future<void> gate{};
    };
    // Notes the URL and takes the reply of this turn under the lock, then waits and answers
    // outside it. With ThreadRuntime several requests can be in here at once.
    platform::HttpResult send(const platform::HttpRequest& request) override {
        Reply r;
        {
            std::lock_guard lock(mu);
            urls.push_back(request.url);
            // The URL just pushed counts, so the first request reads index 0; with two replies the
            // third request gets min(2, 1) = 1, the last one again. An empty script makes at()
            // throw.
            r = replies.at(std::min(urls.size() - 1, replies.size() - 1));
        }
        // Waiting with the lock released lets a later request overtake a delayed or gated one,
        // which the overlap tests depend on.
        std::this_thread::sleep_for(r.delay);
        // A reply without a gate holds an empty future, and wait() must not be called on one.
        if (r.gate.valid()) r.gate.wait();
        platform::HttpResponse response;
        response.status = r.status;
        response.content_type = "application/json";
        response.body = r.body;
        return response;
    }
    std::mutex mu;
    std::vector<Reply> replies{{200, R"({"text":"hello"})"}};
    // Doubles as the turn counter of send(), so clearing it starts the script again at the first
    // reply.
    std::vector<std::string> urls;
};

// The JSON library escapes quotes, line breaks and control characters, so a test can pass raw
// text. The text has to be valid UTF-8, or dump() throws.
std::string text_reply(const std::string& text) { return nlohmann::json{{"text", text}}.dump(); }

// One app wired to fakes, plus readers that turn its log, store, notifier and events into plain
// lists to compare. Members are public because the case functions reach them through a plain
// Dictation&, which protected members would not allow from a derived test class.
class Dictation : public ::testing::Test {
public:
    void SetUp() override {
        // The tests compare English texts literally, so the locale is fixed before any text is
        // looked up.
        l10n::set_locale("en");
        tray::reset_state();
        // The 16000 comes back in the recording-stopped log line, which the first test checks as
        // "@ 16000 Hz".
        audio.default_device = testing_support::audio_device("mic", "Mic", {{1, 16000, 16000, "i16"}});
        t.extra.audio = &audio;
        t.extra.http = &provider;
        settings({});
    }
    void TearDown() override { tray::reset_state(); }

    // Sets the app up on first use and returns the same one afterwards. Waiting until then lets a
    // test put its own runtime into t.extra; the typing line takes a.runtime() here, so that has
    // to happen before the first call.
    platform::App& app() {
        if (!ready_) {
            ready_ = true;
            auto& a = t.app();
            a.manage(std::make_shared<recorder::Recorder>());
            a.manage(std::make_shared<test_panel::TestPanel>());
            a.manage(std::make_shared<dictation::TypingLine>(a.runtime()));
            EXPECT_TRUE(tray::build_tray(a));
        }
        return t.app();
    }
    // Stored settings: an OpenAI-compatible provider on a fake address, no typing delay.
    void settings(nlohmann::json overrides) {
        nlohmann::json s = {{"provider", "openai"}, {"endpoint", "http://asr.test/v1"}, {"token", "sk"},
                            {"insertDelayMs", 0u}};
        // Overrides replace single keys: {{"token", "   "}} changes the token and keeps the
        // endpoint.
        for (auto& [k, v] : overrides.items()) s[k] = v;
        // The whole object is replaced, so overrides from an earlier case do not carry over.
        t.store.store("settings.json")->data["settings"] = s;
    }
    // A press followed at once by the release. With the fixture's own runtime the tests read the
    // outcome right after this returns; with ThreadRuntime they have to join first.
    void dictate() {
        hotkey::on_pressed(app());
        hotkey::on_released(app());
    }
    // Returns the lines of one log target without the target itself: "[wendrix_lib::hotkey][INFO]
    // [hotkey] x" becomes "[INFO] [hotkey] x". The closing bracket in the prefix keeps
    // "wendrix_lib" from also matching "wendrix_lib::hotkey".
    std::vector<std::string> lines_of(std::string_view target) {
        std::vector<std::string> out;
        const std::string prefix = "[" + std::string(target) + "]";
        for (auto& l : log->lines())
            if (l.starts_with(prefix)) out.push_back(l.substr(prefix.size()));
        return out;
    }
    // Reads the states from the log and not from the tray, so repeated states and states already
    // replaced show up too.
    std::vector<std::string> tray_states() {
        std::vector<std::string> out;
        // The marker "[tray] state -> " is 16 characters long, and what follows it is the state
        // name. Lines without the marker are skipped.
        for (auto& l : lines_of("wendrix_lib::tray"))
            if (auto at = l.find("[tray] state -> "); at != std::string::npos) out.push_back(l.substr(at + 16));
        return out;
    }
    // Bodies in the order shown; the titles are left out of the comparison.
    std::vector<std::string> notes() {
        std::vector<std::string> out;
        for (auto& [title, body] : t.notifier.shown) out.push_back(body);
        return out;
    }
    // Lifetime count from the stored statistics. Zero stands both for nothing stored yet and for
    // data that from_json() cannot read.
    std::uint64_t sessions() {
        auto v = t.store.store("stats.json")->get("stats");
        if (!v) return 0;
        auto data = stats::from_json(*v);
        return data ? data->lifetime.sessions : 0;
    }
    // The payloads stay ordered JSON, so dump() shows the keys in the order in which they were put
    // in.
    std::vector<nlohmann::ordered_json> results() {
        std::vector<nlohmann::ordered_json> out;
        for (auto& [name, payload] : t.shell.events)
            if (name == "dictation-test-result") out.push_back(payload);
        return out;
    }

    // Optional so that a table test can swap in an empty capture for each case with emplace(). It
    // is built in place, so capturing starts before SetUp(), and it is declared before the app so
    // that it is destroyed after it.
    std::optional<testing_support::LogCapture> log{std::in_place};
    TestApp t;
    testing_support::FakeAudio audio;
    ScriptedProvider provider;
    bool ready_ = false;
};

// Each row drives the hotkey handlers and lists the expected log, notifications, tray states,
// typed texts and session count. The rows share one app, so what a row changes has to be reset in
// the loop below.
TEST_F(Dictation, EachPathLogsNotifiesTypesCountsAndEndsReady) {
    const std::string kNoMic = l10n::t("notify.mic.no_device");
    const std::string kNoInput = "No keyboard input access (an X11 session with the XTEST extension is needed): no XTEST";
    const std::string kNoAccess = "Cannot type into other applications — Wendrix needs an X11 session with the XTEST "
                                  "extension (Wayland sessions are not supported)";
    // The varying duration sits between head and tail. The fake audio delivers no samples here, so
    // the WAV is its 44-byte header alone.
    const std::string stopped_head = "[INFO] [hotkey] recording stopped: ";
    const std::string stopped_tail = " s, 0 raw samples @ 16000 Hz, WAV 44 bytes";
    struct Case {
        const char* name;
        nlohmann::json settings;
        std::function<void(Dictation&)> act;
        std::vector<std::string> log;  // lines of wendrix_lib::hotkey, the recording-stopped one left out
        std::vector<std::string> notes;
        std::vector<std::string> tray;
        std::vector<std::string> typed;
        std::uint64_t sessions;
    };
    // Builds the action of the common rows: script one reply, then dictate. The inner lambda
    // captures by value because it runs after the outer one has returned.
    const auto reply = [](std::uint16_t status, std::string body) {
        return [=](Dictation& d) {
            d.provider.replies = {{status, body}};
            d.dictate();
        };
    };
    // Logged counts are scalar values of the recognized text: "Hello,  world\n" is 5 + 1 + 2 + 5 +
    // 1 = 14. In the control-key row the log counts 11, while ESC, \r and \x7f are left out of the
    // typing, so 8 reach the keyboard. A dictation skipped for its settings goes to Ready without
    // Processing.
    const Case cases[] = {
        {"typed and counted", {}, reply(200, text_reply("Hello,  world\n")),
         {"[INFO] [hotkey] recording started", "[INFO] [asr] recognized (0 ms): «Hello,  world\\n»",
          "[INFO] [typer] inserted 14 chars (delay 0 ms)"},
         {}, {"Recording", "Processing", "Ready"}, {"Hello,  world\n"}, 1},
        {"not counted when statistics are off", {{"statsEnabled", false}}, reply(200, text_reply("Hi")),
         {"[INFO] [hotkey] recording started", "[INFO] [asr] recognized (0 ms): «Hi»",
          "[INFO] [typer] inserted 2 chars (delay 0 ms)"},
         {}, {"Recording", "Processing", "Ready"}, {"Hi"}, 0},
        {"control keys escaped in the log and not typed", {}, reply(200, text_reply("a\x1b[2Jb\r\n\tc\x7f")),
         {"[INFO] [hotkey] recording started", "[INFO] [asr] recognized (0 ms): «a\\u{1b}[2Jb\\r\\n\\tc\\u{7f}»",
          "[INFO] [typer] inserted 11 chars (delay 0 ms)"},
         {}, {"Recording", "Processing", "Ready"}, {"a[2Jb\n\tc"}, 1},
        {"blank text", {}, reply(200, text_reply("   ")),
         {"[INFO] [hotkey] recording started", "[INFO] [asr] recognized (0 ms): «   »"},
         {}, {"Recording", "Processing", "Ready"}, {}, 0},
        {"no speech", {}, reply(500, "ASR_RESPONSE_HAVE_NO_WORDS"),
         {"[INFO] [hotkey] recording started",
          "[ERROR] [asr] error: The server is reachable, but the test audio contains no speech"},
         {"Speech not recognized — the recording is silent"}, {"Recording", "Processing", "Ready"}, {}, 0},
        {"server error", {}, reply(502, "Bad gateway"),
         {"[INFO] [hotkey] recording started", "[ERROR] [asr] error: Server error (HTTP 502): Bad gateway"},
         {"Recognition failed: Server error (HTTP 502): Bad gateway"}, {"Recording", "Processing", "Ready"}, {}, 0},
        {"token of spaces", {{"token", "   "}}, reply(200, text_reply("never")),
         {"[INFO] [hotkey] recording started",
          "[WARN] [asr] skipped: ASR settings are not filled in — set the endpoint and token in the settings window"},
         {"ASR settings are not filled in — set the endpoint and token in the settings window"},
         {"Recording", "Ready"}, {}, 0},
        {"typing fails",
         {},
         [](Dictation& d) {
             // Typing fails after a successful recognition: the user is told, the tray still
             // returns to Ready, and no session is counted because nothing went out.
             d.t.keyboard.type_error = "display gone";
             d.provider.replies = {{200, text_reply("Hi")}};
             d.dictate();
         },
         {"[INFO] [hotkey] recording started", "[INFO] [asr] recognized (0 ms): «Hi»",
          "[ERROR] [typer] failed: Failed to type text: display gone"},
         {"Failed to insert text: display gone"}, {"Recording", "Processing", "Ready"}, {}, 0},
        {"keyboard cannot be opened",
         {},
         [](Dictation& d) {
             // This error comes from opening the keyboard and not from typing, and it ends up as
             // the tail of kNoInput.
             d.t.keyboard.create_error = "no XTEST";
             d.provider.replies = {{200, text_reply("Hi")}};
             d.dictate();
         },
         {"[INFO] [hotkey] recording started", "[INFO] [asr] recognized (0 ms): «Hi»",
          "[ERROR] [typer] failed: " + kNoInput},
         {"Failed to insert text: " + kNoInput}, {"Recording", "Processing", "Ready"}, {}, 0},
        {"typing not allowed",
         {},
         [](Dictation& d) {
             // Without this permission the dictation is still recorded and recognized; the refusal
             // shows up when the text is to be typed.
             d.t.accessibility.trusted = false;
             d.provider.replies = {{200, text_reply("Hi")}};
             d.dictate();
         },
         {"[INFO] [hotkey] recording started", "[INFO] [asr] recognized (0 ms): «Hi»",
          "[ERROR] [typer] failed: " + kNoAccess},
         {"Failed to insert text: " + kNoAccess}, {"Recording", "Processing", "Ready"}, {}, 0},
        {"typing stops part way: what went out is logged and counted",
         {},
         [](Dictation& d) {
             d.t.keyboard.type_error = "the focus moved";
             // Eight characters, "Hello, w", go out before the error. A partial insertion counts
             // as a session, and the log gives 8 of 18.
             d.t.keyboard.typed_before_error = 8;
             d.provider.replies = {{200, text_reply("Hello, world again")}};
             d.dictate();
         },
         {"[INFO] [hotkey] recording started", "[INFO] [asr] recognized (0 ms): «Hello, world again»",
          "[ERROR] [typer] failed: Failed to type text: the focus moved",
          "[INFO] [typer] inserted 8 of 18 chars (delay 0 ms)"},
         {"Failed to insert text: the focus moved"}, {"Recording", "Processing", "Ready"}, {}, 1},
        {"second press while recording",
         {},
         [](Dictation& d) {
             // No release follows, so the recorder is still running when the row ends; the loop
             // stops it before the next one.
             hotkey::on_pressed(d.app());
             hotkey::on_pressed(d.app());
             EXPECT_TRUE(d.app().state<recorder::Recorder>()->is_recording());
         },
         {"[INFO] [hotkey] recording started", "[WARN] [hotkey] pressed while already recording — ignored"},
         {}, {"Recording"}, {}, 0},
        {"microphone fails, then release",
         {},
         [](Dictation& d) {
             // The loop does not bring the device back, so this row has to stay last: a row after
             // it would find no microphone.
             d.audio.default_device.reset();
             d.dictate();
         },
         {"[ERROR] [hotkey] failed to start recording: " + kNoMic,
          "[WARN] [hotkey] released without active recording — ignored"},
         {kNoMic}, {"Ready"}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dictation& d = *this;
        // Tray states are read from the log as well, so a new capture clears both for this row.
        log.emplace();
        t.notifier.shown.clear();
        t.keyboard.typed.clear();
        t.keyboard.type_error.reset();
        t.keyboard.create_error.reset();
        t.keyboard.typed_before_error = 0;
        t.accessibility.trusted = true;
        // sessions() reads a lifetime total; without this the expected 0 or 1 would depend on the
        // rows before.
        t.store.store("stats.json")->data = nlohmann::json::object();
        provider.urls.clear();
        settings(c.settings);
        c.act(d);
        auto hk = lines_of("wendrix_lib::hotkey");
        // The duration varies: the stop line is checked for its form and left out.
        std::erase_if(hk, [&](const std::string& l) {
            if (!l.starts_with(stopped_head)) return false;
            EXPECT_TRUE(l.ends_with(stopped_tail)) << l;
            return true;
        });
        for (auto& l : hk) {  // the measured time varies
            // "recognized (" is 12 characters long: "recognized (37 ms): «Hi»" becomes "recognized
            // (0 ms): «Hi»", so the table can hold fixed text.
            if (auto at = l.find("recognized ("); at != std::string::npos)
                l = l.substr(0, at + 12) + "0" + l.substr(l.find(" ms)", at));
        }
        EXPECT_EQ(hk, c.log);
        EXPECT_EQ(notes(), c.notes);
        EXPECT_EQ(tray_states(), c.tray);
        EXPECT_EQ(t.keyboard.typed, c.typed);
        EXPECT_EQ(sessions(), c.sessions);
        // Ends a recording that a row left open. The recorder is stopped directly, so nothing is
        // recognized or typed, and the result is dropped.
        if (auto rec = app().state<recorder::Recorder>()) (void)rec->stop();
    }
}

TEST(DictationText, CountsScalarValuesAndWhiteSpaceSeparatedWords) {
    struct Case { const char* text; std::uint64_t chars, words; };
    // "Привет, мир" is 11 scalar values, though 20 bytes in UTF-8. U+3000 and U+00A0 separate
    // words as a space does, and a dash standing alone is a word, so "€5 — ok" has 3.
    const Case cases[] = {
        {"Hello,  world\n", 14, 2}, {"", 0, 0}, {"  \t\n", 4, 0}, {"Привет, мир", 11, 2},
        {"a\u3000b\u00A0c", 5, 3}, {"€5 — ok", 7, 3},
    };
    for (const auto& c : cases) {
        const auto n = dictation::count(c.text);
        EXPECT_EQ(n.chars, c.chars) << c.text;
        EXPECT_EQ(n.words, c.words) << c.text;
    }
    // The control characters U+0085 and U+009B are dropped for typing while the line break stays;
    // the log shows such a character as an escape instead of dropping it.
    EXPECT_EQ(dictation::typable("a\u0085b\u009bc\nd"), "abc\nd");
    EXPECT_EQ(dictation::log_safe("x\u0085y"), "x\\u{85}y");
}

// Two dictations run on real threads, and a promise fixes the order in which they finish, so the
// result does not hang on timing.
TEST_F(Dictation, OverlappingDictationsTypeInTheOrderTheirRecognitionsFinished) {
    testing_support::ThreadRuntime runtime;
    // Has to be set before dictate(), whose first call to app() hands the runtime to the typing
    // line.
    t.extra.runtime = &runtime;
    // The first recognition ends only after the second dictation was typed.
    std::promise<void> second_typed;
    provider.replies = {{200, text_reply("first"), 0ms, second_typed.get_future().share()},
                        {200, text_reply("second"), 0ms}};
    dictate();
    while (provider.urls.empty()) std::this_thread::sleep_for(1ms);
    // Replies go by order of arrival, so the second dictation may start once the first request has
    // taken the gated reply.
    dictate();
    // Waits until the second text is typed. The lock is needed because the typing runs on another
    // thread.
    for (;;) {
        {
            std::lock_guard lock(t.keyboard.mu);
            if (!t.keyboard.typed.empty()) break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // Opens the gate. Set any earlier, the first text could be typed first and the expected order
    // would be a matter of chance.
    second_typed.set_value();
    // The first dictation is still being typed and counted until the threads are joined, so the
    // checks come after.
    runtime.join();
    EXPECT_EQ(t.keyboard.typed, (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(sessions(), 2u);
    // Two dictations give two Ready states, one each; neither suppresses the other's.
    EXPECT_EQ(tray_states(), (std::vector<std::string>{"Recording", "Processing", "Recording", "Processing", "Ready",
                                                       "Ready"}));
}

TEST_F(Dictation, TheCredentialStoreIsAskedOffTheMainThreadWhenTheCacheIsEmpty) {
    settings({{"token", ""}});
    t.credentials.secret = "sk-from-keyring";
    // With the cache unknown, the empty token in the settings proves nothing yet, so the release
    // may not refuse the dictation at once.
    t.credentials.cache_known = false;
    provider.replies = {{200, text_reply("ok")}};
    hotkey::on_pressed(app());
    // Taken after the press, so that the additional reads checked below belong to the release.
    const int before = t.credentials.reads;
    // Not skipped as incomplete: the task reads the token and goes on.
    hotkey::on_released(app());
    EXPECT_EQ(t.keyboard.typed, std::vector<std::string>{"ok"});
    EXPECT_GT(t.credentials.reads, before);
}

// A token that the credential store could not give is not a token left out of the settings:
// both dictations say which it was, and neither sends a request.
TEST_F(Dictation, UnreadableTokenIsToldApartFromAMissingOne) {
    struct Case {
        const char* what;
        nlohmann::json settings;
        std::optional<platform::CredentialsError> read_error;
        const char* key;
    };
    // The last row fixes the precedence: with the endpoint missing too, the settings are reported
    // as incomplete although the store fails as well.
    const Case cases[] = {
        {"no credential store", {{"token", ""}}, testing_support::store_missing(), "notify.credentials_unreachable"},
        {"credential store silent", {{"token", ""}}, testing_support::store_silent(),
         "notify.credentials_unreachable"},
        {"no token stored", {{"token", ""}}, std::nullopt, "notify.settings_incomplete"},
        {"no endpoint either", {{"token", ""}, {"endpoint", ""}}, testing_support::store_missing(),
         "notify.settings_incomplete"},
    };
    auto& a = app();
    auto& panel = *a.state<test_panel::TestPanel>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings(c.settings);
        // Forgets what an earlier row learned, so the lookup goes to the store and meets this
        // row's error.
        t.credentials.cache_known = false;
        t.credentials.secret.reset();
        t.credentials.read_error = c.read_error;
        t.notifier.shown.clear();
        t.shell.events.clear();

        dictate();
        EXPECT_EQ(notes(), std::vector<std::string>{l10n::t(c.key)});
        ASSERT_TRUE(test_panel::start_test_dictation(a, panel));
        ASSERT_TRUE(test_panel::stop_test_dictation(a, panel));
        ASSERT_EQ(results().size(), 1u);
        EXPECT_EQ(results()[0]["error"], l10n::t(c.key));
        // The list is not cleared in this test, so the check covers the earlier rows too.
        EXPECT_TRUE(provider.urls.empty());
    }
}

TEST_F(Dictation, TestDictationNumbersReportsAndNeverTypes) {
    auto& a = app();
    auto& panel = *a.state<test_panel::TestPanel>();
    // A stop without a start is an error and uses up no number: the next start still gets 1.
    EXPECT_EQ(test_panel::stop_test_dictation(a, panel).error(), "Test recording is not running");
    EXPECT_EQ(test_panel::start_test_dictation(a, panel), 1u);
    // A new test drops the running test's recording and keeps recording.
    EXPECT_EQ(test_panel::start_test_dictation(a, panel), 2u);
    EXPECT_TRUE(a.state<recorder::Recorder>()->is_recording());
    // An empty recognition is a success for the test dictation: the text is "" and not null.
    provider.replies = {{200, text_reply("")}};
    ASSERT_TRUE(test_panel::stop_test_dictation(a, panel));
    ASSERT_EQ(results().size(), 1u);
    auto r = results()[0];
    // The measured time varies; zeroing it lets the whole event be compared as one string.
    r["latencyMs"] = 0;
    EXPECT_EQ(r.dump(), R"({"seq":2,"ok":true,"text":"","error":null,"latencyMs":0})");
    EXPECT_TRUE(t.keyboard.typed.empty());
    EXPECT_EQ(sessions(), 0u);
    EXPECT_TRUE(t.notifier.shown.empty());

    // Incomplete settings: no request, the event says why.
    settings({{"endpoint", " "}});
    // The list still holds the request of test 2, so the check below compares counts instead of
    // expecting an empty list.
    const auto requests = provider.urls.size();
    EXPECT_EQ(test_panel::start_test_dictation(a, panel), 3u);
    ASSERT_TRUE(test_panel::stop_test_dictation(a, panel));
    // The latency needs no zeroing here: it is 0 when no request was made.
    EXPECT_EQ(results().back().dump(),
              R"({"seq":3,"ok":false,"text":null,"error":"ASR settings are not filled in — set the endpoint and token in the settings window","latencyMs":0})");
    EXPECT_EQ(provider.urls.size(), requests);
    // Starts 1 and 2 give the two Recording states, and test 2 goes on through Processing. Test 3,
    // with its incomplete settings, goes from Recording straight to Ready.
    EXPECT_EQ(tray_states(), (std::vector<std::string>{"Recording", "Recording", "Processing", "Ready", "Recording",
                                                       "Ready"}));
}

TEST_F(Dictation, AStaleTestResultIsDroppedButStillEndsReady) {
    testing_support::ThreadRuntime runtime;
    t.extra.runtime = &runtime;
    auto& a = app();
    auto& panel = *a.state<test_panel::TestPanel>();
    provider.replies = {{200, text_reply("old"), 300ms}, {200, text_reply("new"), 0ms}};
    ASSERT_EQ(test_panel::start_test_dictation(a, panel), 1u);
    ASSERT_TRUE(test_panel::stop_test_dictation(a, panel));
    // Moves the current number to 2 while test 1 still waits for its reply.
    ASSERT_EQ(test_panel::start_test_dictation(a, panel), 2u);
    // 400 ms outlasts the 300 ms reply, so result 1 comes in while test 2 is current. It also
    // gives the first request time to take the first reply.
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(test_panel::stop_test_dictation(a, panel));
    runtime.join();
    // Counted after the join, so a late event for test 1 would show up here as a second result.
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0]["seq"], 2);
    EXPECT_EQ(results()[0]["text"], "new");
    const auto l = lines_of("wendrix_lib::test_panel");
    EXPECT_NE(std::find(l.begin(), l.end(), "[INFO] [test-panel] dropping stale result (seq 1, current 2)"), l.end());
}

TEST_F(Dictation, ARecordingBelongsToWhoeverStartedIt) {
    auto& a = app();
    auto& panel = *a.state<test_panel::TestPanel>();
    auto& rec = *a.state<recorder::Recorder>();
    provider.replies = {{200, text_reply("typed by the hotkey")}};

    // A hotkey recording is never taken by the page.
    hotkey::on_pressed(a);
    EXPECT_EQ(test_panel::start_test_dictation(a, panel).error(), "Hotkey recording in progress — wait for it to finish");
    EXPECT_TRUE(rec.is_recording());

    // The release takes a test recording over and types it; the test's stop then reports a
    // failed recording.
    hotkey::on_released(a);
    // The number is 1 because the start refused above did not use one up.
    ASSERT_EQ(test_panel::start_test_dictation(a, panel), 1u);
    // No press came before this release; it finds the recorder running and takes the recording of
    // test 1.
    hotkey::on_released(a);
    EXPECT_EQ(t.keyboard.typed.size(), 2u);
    // A new hotkey recording started meanwhile is neither stopped nor shown by the page.
    hotkey::on_pressed(a);
    // The page's test still counts as running, so the stop itself succeeds; the lost recording is
    // reported through the event and not through the return value.
    ASSERT_TRUE(test_panel::stop_test_dictation(a, panel));
    EXPECT_EQ(results().back().dump(),
              R"({"seq":1,"ok":false,"text":null,"error":"Recording failed","latencyMs":0})");
    EXPECT_TRUE(rec.is_recording());
    EXPECT_EQ(test_panel::start_test_dictation(a, panel).error(), "Hotkey recording in progress — wait for it to finish");
    hotkey::on_released(a);
    EXPECT_EQ(t.keyboard.typed.size(), 3u);
    // A refused start answers with an error and sends no event, so the single result is that of
    // test 1.
    EXPECT_EQ(results().size(), 1u);
}

// A stop through the command surface, as the page sends it; the error text, or none.
std::optional<std::string> stop_command(platform::App& app, nlohmann::json args) {
    struct Kept final : platform::Reply {
        void resolve(const nlohmann::ordered_json&) override { error = std::nullopt; }
        void reject(const std::string& m) override { error = m; }
        // Starts as a text, so that a call left unanswered does not look like success, which is
        // nullopt.
        std::optional<std::string> error = "no answer";
    };
    auto reply = std::make_shared<Kept>();
    platform::Call call{"stop_test_dictation", std::move(args), std::make_shared<platform::Answer>(reply)};
    EXPECT_TRUE(commands::handle_invoke(app, call));
    return reply->error;
}

TEST_F(Dictation, ADiscardedTestIsNeitherSentNorShown) {
    auto& a = app();
    auto& panel = *a.state<test_panel::TestPanel>();
    ASSERT_EQ(test_panel::start_test_dictation(a, panel), 1u);
    // A flag that is not a boolean is refused and stops nothing.
    EXPECT_EQ(stop_command(a, {{"discard", "yes"}}),
              "invalid args `discard` for command `stop_test_dictation`: invalid type: string, expected a boolean");
    EXPECT_TRUE(a.state<recorder::Recorder>()->is_recording());
    EXPECT_EQ(stop_command(a, {{"discard", true}}), std::nullopt);
    EXPECT_FALSE(a.state<recorder::Recorder>()->is_recording());
    EXPECT_TRUE(provider.urls.empty());
    EXPECT_TRUE(results().empty());
    // A discarded test returns to Ready without Processing, as nothing is sent.
    EXPECT_EQ(tray_states(), (std::vector<std::string>{"Recording", "Ready"}));
    const auto l = lines_of("wendrix_lib::test_panel");
    EXPECT_NE(std::find(l.begin(), l.end(), "[INFO] [test-panel] test dictation discarded (seq 1)"), l.end());

    // Without the flag, as an older page sends it, the test is recognised.
    ASSERT_EQ(test_panel::start_test_dictation(a, panel), 2u);
    // A missing flag counts as false, unlike one of the wrong type, which is refused above.
    EXPECT_EQ(stop_command(a, nlohmann::json::object()), std::nullopt);
    // The discarded test sent nothing, so this is the one request of the whole test.
    EXPECT_EQ(provider.urls.size(), 1u);
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0]["seq"], 2);
}

TEST(DictationResultJson, KeysInOrderWithNulls) {
    // The ok flag decides which field is written: the other one becomes null even when it holds a
    // text, here "ignored".
    EXPECT_EQ(test_panel::to_json({7, true, "Привет", "ignored", 12}).dump(),
              R"({"seq":7,"ok":true,"text":"Привет","error":null,"latencyMs":12})");
    EXPECT_EQ(test_panel::to_json({8, false, "ignored", "boom", 0}).dump(),
              R"({"seq":8,"ok":false,"text":null,"error":"boom","latencyMs":0})");
}

}  // namespace
