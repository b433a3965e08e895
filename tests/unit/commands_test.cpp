/*
 * Sends calls through commands::handle_invoke and checks both the answer and what it left behind.
 * The invoke helper wraps a recording reply in a platform::Answer, passes the call on and returns
 * the recording with the handled flag. Tests then read the answer count, value or error, and look
 * into the TestApp's store and credentials for side effects. Each test or table row builds its own
 * TestApp, so nothing stored carries over. The language does outlive a test and is put back by
 * hand.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

#include "commands.h"
#include "l10n.h"
#include "platform/bridge_routes.h"
#include "platform/runtime.h"
#include "settings.h"
#include "support/fake_audio.h"
#include "stats/date.h"
#include "support/test_app.h"

namespace {

using nlohmann::json;
using testing_support::TestApp;

// Both kinds of answer raise the same counter, which lets a test tell no answer, one answer and a
// double answer apart. The optionals stay empty until their kind of answer arrives.
struct Recorded final : platform::Reply {
    void resolve(const nlohmann::ordered_json& v) override {
        std::lock_guard lock(mu);
        ++answers;
        value = v;
    }
    void reject(const std::string& m) override {
        std::lock_guard lock(mu);
        ++answers;
        error = m;
    }
    // Guards the writes, which may come from worker threads. Tests read the fields without it, so
    // any threads must have been joined by then.
    std::mutex mu;
    int answers = 0;
    std::optional<nlohmann::ordered_json> value;
    std::optional<std::string> error;
};

struct Invoked {
    bool handled;
    // Shared with the Answer inside the call, so the recording can still be read once the call is
    // gone.
    std::shared_ptr<Recorded> reply;
};

// The default is an empty object, the same value parse_page_message supplies when a page sends no
// args.
Invoked invoke(platform::App& app, const std::string& name, json args = json::object()) {
    auto reply = std::make_shared<Recorded>();
    platform::Call call{name, std::move(args), std::make_shared<platform::Answer>(reply)};
    return {commands::handle_invoke(app, call), reply};
}

TEST(CommandSurface, NamesMatchExactly) {
    TestApp t;
    for (const char* name : {"Get_settings", "get_setting", "GET_LOCALE", "plugin:get_locale", "", "get_locale "}) {
        auto r = invoke(t.app(), name);
        EXPECT_FALSE(r.handled) << name;
        // An unhandled name must leave the reply untouched, so that the caller can still give the
        // one answer.
        EXPECT_EQ(r.reply->answers, 0) << name;
    }
}

TEST(CommandSurface, GetSettingsAnswersThePageFormOnce) {
    TestApp t;
    t.credentials.secret = "tok";
    // With empty stored settings the remaining fields come from defaults, and the token can only
    // have come from the credentials.
    t.store.store("settings.json")->data["settings"] = json::object();
    auto r = invoke(t.app(), "get_settings", {{"ignored", 1}});
    ASSERT_TRUE(r.handled);
    EXPECT_EQ(r.reply->answers, 1);
    ASSERT_TRUE(r.reply->value);
    EXPECT_EQ((*r.reply->value)["token"], json("tok"));
    // Finding the text at position 0 means the answer starts with it. The reply keeps key order,
    // so this fixes the leading fields of the record as well as their values.
    EXPECT_EQ(r.reply->value->dump().rfind(R"({"provider":"openai","endpoint":"",)", 0), 0u);
}

TEST(CommandSurface, GetLocaleAnswersTheResolvedCode) {
    TestApp t;
    t.paths.locale = "ru_RU";
    // "auto" takes the system locale from the paths double, so "ru_RU" resolves to "ru".
    l10n::set_locale(l10n::resolve(t.app(), "auto"));
    auto r = invoke(t.app(), "get_locale");
    // Put back before the first ASSERT, which could otherwise end the test with Russian still set.
    l10n::set_locale("en");
    ASSERT_TRUE(r.handled);
    EXPECT_EQ(r.reply->value, json("ru"));
}

// A missing key, a wrong type and a negative delay are all refused before anything is saved. Only
// the start of the message is compared, so the detail after the colon is left open for the last
// three rows.
TEST(CommandSurface, SaveSettingsArgumentErrorsStoreNothing) {
    struct Row {
        json args;
        std::string want;
    } rows[] = {
        {json::object(),
         "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
        {{{"settings", 5}}, "invalid args `settings` for command `save_settings`: "},
        {{{"settings", "text"}}, "invalid args `settings` for command `save_settings`: "},
        {{{"settings", {{"insertDelayMs", -1}}}}, "invalid args `settings` for command `save_settings`: "},
    };
    for (const auto& row : rows) {
        TestApp t;
        auto r = invoke(t.app(), "save_settings", row.args);
        ASSERT_TRUE(r.handled);
        ASSERT_TRUE(r.reply->error) << row.args.dump();
        EXPECT_EQ(r.reply->error->rfind(row.want, 0), 0u) << *r.reply->error;
        EXPECT_EQ(t.store.store("settings.json")->saves, 0);
    }
}

// A page script's raw message, handled as the shell does: read, then handed to the commands.
// Nesting past the limit in an argument the command ignores is refused with the argument
// error before anything copies it, and nothing is stored.
TEST(CommandSurface, DeepCallGetsTheArgumentErrorAndStoresNothing) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The rows put the nesting in an ignored argument, in the settings themselves and outside
    // args. The first two errors name the top-level argument concerned, even when args comes
    // before cmd in the text; the third belongs to no argument and is reported for the call as a
    // whole.
    struct Row {
        std::string text;
        std::string want;
    } rows[] = {
        {R"({"cmd":"save_settings","args":{"settings":{"provider":"qwen"},"junk":)" + deep + "}}",
         "invalid args `junk` for command `save_settings`: nested deeper than 64 levels"},
        {R"({"args":{"settings":{"provider":)" + deep + R"(}},"cmd":"save_settings"})",
         "invalid args `settings` for command `save_settings`: nested deeper than 64 levels"},
        {R"({"cmd":"save_settings","args":{"settings":{}},"junk":)" + deep + "}",
         "invalid call: nested deeper than 64 levels"},
    };
    for (const auto& row : rows) {
        TestApp t;
        auto reply = std::make_shared<Recorded>();
        auto answer = std::make_shared<platform::Answer>(reply);
        // Depending on where a message is refused, the error comes from the command or from the
        // parser; either way the page must get exactly one answer with the expected text.
        if (auto message = platform::parse_page_message(row.text)) {
            platform::Call call{message->cmd, std::move(message->args), answer};
            commands::handle_invoke(t.app(), call);
        } else {
            answer->reject(message.error());
        }
        EXPECT_EQ(reply->answers, 1);
        EXPECT_EQ(reply->error, row.want);
        EXPECT_EQ(t.store.store("settings.json")->saves, 0);
        EXPECT_EQ(t.credentials.stores, 0);
    }
    // Just within the limit the same call is an ordinary one: the ignored argument is ignored.
    const std::string within = std::string(61, '[') + std::string(61, ']');
    auto message = platform::parse_page_message(
        R"({"cmd":"save_settings","args":{"settings":{"provider":"qwen"},"junk":)" + within + "}}");
    ASSERT_TRUE(message) << message.error();
    TestApp t;
    auto reply = std::make_shared<Recorded>();
    commands::handle_invoke(t.app(), {message->cmd, std::move(message->args), std::make_shared<platform::Answer>(reply)});
    EXPECT_FALSE(reply->error) << *reply->error;
    EXPECT_EQ(settings::load_settings(t.app()).provider, "qwen");
}

TEST(CommandSurface, SaveSettingsStoresAndAnswersNull) {
    TestApp t;
    auto r = invoke(t.app(), "save_settings", {{"settings", {{"provider", "google"}}}});
    ASSERT_TRUE(r.handled);
    ASSERT_TRUE(r.reply->value);
    // The value is present but is JSON null: success with nothing to report, as distinct from no
    // answer at all.
    EXPECT_TRUE(r.reply->value->is_null());
    EXPECT_EQ(settings::load_settings(t.app()).provider, "google");
}

TEST(CommandSurface, OverlappingSavesLandInArrivalOrder) {
    TestApp t;
    testing_support::ThreadRuntime threads;
    t.extra.runtime = &threads;
    auto& app = t.app();
    // Registered before the first save, because this queue is what keeps the order once the work
    // runs on other threads.
    app.manage(std::make_shared<platform::SerialQueue>(threads));
    std::vector<std::shared_ptr<Recorded>> replies;
    // The calls are made without waiting for replies, with models "m0" to "m49", so a save that
    // overtook a later one could leave a model other than "m49".
    for (int i = 0; i < 50; ++i)
        replies.push_back(invoke(app, "save_settings", {{"settings", {{"model", "m" + std::to_string(i)}}}}).reply);
    // Everything below reads results written by the worker threads, so it has to wait for them.
    threads.join();
    for (auto& r : replies) EXPECT_EQ(r->answers, 1);
    EXPECT_EQ(settings::load_settings(app).model, "m49");
    // Checks the saved copy as well as the loaded settings, since a stale last write would show
    // only there.
    EXPECT_EQ((*t.store.store("settings.json")->saved)["settings"]["model"], json("m49"));
}

TEST(CommandSurface, DeviceListAndConnectionTestAnswerTheirRecords) {
    TestApp t;
    testing_support::FakeAudio audio;
    audio.device_list = std::vector<platform::AudioDevice>{testing_support::audio_device("mic-1", "Desk Mic", {})};
    t.extra.audio = &audio;
    auto devices = invoke(t.app(), "list_input_devices");
    ASSERT_TRUE(devices.handled);
    ASSERT_TRUE(devices.reply->value);
    // Comparing the dumped text fixes the key names and their order, not just the values.
    EXPECT_EQ(devices.reply->value->dump(), R"([{"name":"Desk Mic","isDefault":false,"formats":[]}])");

    // The default record has no endpoint: the test answers a failed result, not an error.
    auto test = invoke(t.app(), "test_connection");
    ASSERT_TRUE(test.handled);
    ASSERT_TRUE(test.reply->value);
    // The comparison stops at latencyMs because the number after it changes from run to run.
    EXPECT_EQ(test.reply->value->dump().rfind(R"({"ok":false,"text":null,"latencyMs":)", 0), 0u)
        << test.reply->value->dump();
}

}  // namespace

namespace {

TEST(CommandSurface, GetStatsSummarisesStoredDataEvenWithCountingOff) {
    TestApp t;
    t.store.store("settings.json")->data["settings"] = json::parse(R"({"statsEnabled":false,"typingSpeedWpm":10})");
    const std::string today = stats::date_text(stats::local_today());
    // The day's key is built with the stats module's own date functions, so it has the format the
    // command looks up.
    t.store.store("stats.json")->data["stats"] = {{"days", {{today, {{"words", 25}}}}}, {"lifetime", {{"words", 25}}}};
    auto r = invoke(t.app(), "get_stats");
    ASSERT_TRUE(r.handled);
    EXPECT_EQ(r.reply->answers, 1);
    ASSERT_TRUE(r.reply->value);
    EXPECT_EQ((*r.reply->value)["today"]["words"], 25);
    // 25 words at 10 words a minute take 2.5 minutes to type.
    EXPECT_EQ((*r.reply->value)["minutesSavedToday"], 3);  // 2.5 rounds up
    // The chart has 14 entries although only one day is stored, so days without data are filled
    // in.
    EXPECT_EQ((*r.reply->value)["chart"].size(), 14u);
    // Statistics need no token, so the command must not touch the credential store.
    EXPECT_EQ(t.credentials.reads, 0);
}

}  // namespace
