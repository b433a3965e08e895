/*
 * Runs the text-level functions behind the page bridge on literal inputs: command names are
 * routed, page messages read, page addresses and outgoing links judged, and events turned into a
 * script for the page. Most tests walk a table in which a row pairs one input with its expected
 * outcome. The script tests work backwards, parsing the generated call into its arguments and
 * comparing those with what went in. The listener registry is the one subject that keeps state, so
 * the order of calls in its test matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "platform/bridge_routes.h"
#include "platform/opener.h"
#include "platform/page_script.h"

namespace {

using nlohmann::json;
using platform::Route;

// A name on the command list routes to the app, and four exact plugin names have routes of their
// own. For the rest the lowercase prefix "plugin:" decides between NotAllowed and NotFound. The
// prefix wins over a known command, so "plugin:get_settings" is NotAllowed, while
// "Plugin:app|version" counts as an ordinary unknown name.
TEST(BridgeRoutes, NamesRouteExactlyAndCaseSensitively) {
    struct Case {
        std::string name;
        Route want;
    };
    const std::vector<Case> cases = {
        {"get_settings", Route::AppCommand},
        {"save_settings", Route::AppCommand},
        {"get_locale", Route::AppCommand},
        {"get_stats", Route::AppCommand},
        {"test_connection", Route::AppCommand},
        {"list_input_devices", Route::AppCommand},
        {"model_status", Route::AppCommand},
        {"download_model", Route::AppCommand},
        {"cancel_download", Route::AppCommand},
        {"delete_model", Route::AppCommand},
        {"start_test_dictation", Route::AppCommand},
        {"stop_test_dictation", Route::AppCommand},
        {"Get_settings", Route::NotFound},
        {"get_setting", Route::NotFound},
        {"get_settings ", Route::NotFound},
        {"plugin:get_settings", Route::NotAllowed},
        {"", Route::NotFound},
        {"version", Route::NotFound},
        {"plugin:app|version", Route::AppVersion},
        {"plugin:opener|open_url", Route::OpenUrl},
        {"plugin:event|listen", Route::EventListen},
        {"plugin:event|unlisten", Route::EventUnlisten},
        {"plugin:App|version", Route::NotAllowed},
        {"plugin:app|name", Route::NotAllowed},
        {"plugin:event|emit", Route::NotAllowed},
        {"plugin:window|set_title", Route::NotAllowed},
        {"plugin:window|close", Route::NotAllowed},
        {"plugin:window|hide", Route::NotAllowed},
        {"plugin:opener|reveal_item_in_dir", Route::NotAllowed},
        {"plugin:notification|notify", Route::NotAllowed},
        {"plugin:global-shortcut|register", Route::NotAllowed},
        {"plugin:store|set", Route::NotAllowed},
        {"Plugin:app|version", Route::NotFound},
    };
    // The command list is passed in rather than known to the router, so renaming a command in
    // commands::names() turns its row here into NotFound.
    for (const auto& c : cases) EXPECT_EQ(platform::route_for(c.name, commands::names()), c.want) << c.name;
}

TEST(BridgeRoutes, RefusalTextsCarryTheNameAsSent) {
    EXPECT_EQ(platform::not_found_text("Get_settings"), "Command Get_settings not found");
    EXPECT_EQ(platform::not_found_text("test_connection"), "Command test_connection not found");
    EXPECT_EQ(platform::not_allowed_text("plugin:window|close"),
              "Command plugin:window|close not allowed");
}

// Missing and null args both become an empty object, so a command need not tell them apart. An
// array or a string as args is refused, as is a cmd that is absent, empty or not a string, or a
// message that is not an object.
TEST(BridgeRoutes, PageMessages) {
    struct Case {
        std::string text;
        bool ok;
        // In refused rows cmd and args are only fillers; the loop moves on before comparing them.
        std::string cmd;
        json args;
    };
    const std::vector<Case> cases = {
        {R"({"cmd":"get_settings","args":{"a":1}})", true, "get_settings", {{"a", 1}}},
        {R"({"cmd":"get_settings"})", true, "get_settings", json::object()},
        {R"({"cmd":"get_settings","args":null})", true, "get_settings", json::object()},
        {R"({"cmd":"save_settings","args":[1]})", false, "", nullptr},
        {R"({"cmd":"save_settings","args":"x"})", false, "", nullptr},
        {R"({"cmd":""})", false, "", nullptr},
        {R"({"cmd":5})", false, "", nullptr},
        {R"({"args":{}})", false, "", nullptr},
        {R"(["get_settings"])", false, "", nullptr},
        {"not json", false, "", nullptr},
        {"", false, "", nullptr},
    };
    for (const auto& c : cases) {
        auto m = platform::parse_page_message(c.text);
        // This has to be an ASSERT: the lines below read either the error or the message, and
        // reading the one that is not there is undefined.
        ASSERT_EQ(m.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(m.error().empty());
            continue;
        }
        EXPECT_EQ(m->cmd, c.cmd);
        EXPECT_EQ(m->args, c.args);
    }
}

// An own address needs this scheme and host followed directly by a slash. Matching without the
// slash would also accept a port, a longer host name that merely begins with localhost, or a user
// part before "@", where the real host comes later.
TEST(BridgeRoutes, OwnPagesOnly) {
    struct Case {
        std::string uri;
        bool own;
    };
    const std::vector<Case> cases = {
        {"wendrix://localhost/index.html", true},
        {"wendrix://localhost/", true},
        {"wendrix://localhost/settings?x=1", true},
        {"wendrix://localhost", false},
        {"wendrix://localhost.evil.com/index.html", false},
        {"wendrix://localhost:8080/index.html", false},
        {"wendrix://localhost@evil.com/", false},
        {"wendrix://other/index.html", false},
        {"https://localhost/index.html", false},
        {"about:blank", false},
        {"file:///index.html", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::is_own_page(c.uri), c.own) << c.uri;
}

// Each reader takes the call's args object and yields one typed field, or an error when the field
// is missing or of the wrong type. An empty event name is refused too.
TEST(BridgeRoutes, ShellCallArguments) {
    EXPECT_EQ(platform::read_listen_event({{"event", "locale-changed"}}).value(), "locale-changed");
    EXPECT_FALSE(platform::read_listen_event(json::object()).has_value());
    EXPECT_FALSE(platform::read_listen_event({{"event", ""}}).has_value());
    EXPECT_FALSE(platform::read_listen_event({{"event", 3}}).has_value());

    // Only a non-negative JSON integer is an id. Nothing is converted: 1.5 is not cut to 1 and the
    // string "7" is not read as 7.
    EXPECT_EQ(platform::read_unlisten_id({{"id", 7}}).value(), 7u);
    EXPECT_FALSE(platform::read_unlisten_id({{"id", -1}}).has_value());
    EXPECT_FALSE(platform::read_unlisten_id({{"id", 1.5}}).has_value());
    EXPECT_FALSE(platform::read_unlisten_id({{"id", "7"}}).has_value());

    EXPECT_EQ(platform::read_open_url({{"url", "https://x"}}).value(), "https://x");
    EXPECT_FALSE(platform::read_open_url({{"url", nullptr}}).has_value());
    EXPECT_FALSE(platform::read_open_url(json::object()).has_value());
}

TEST(BridgeRoutes, ListenerRegistryTracksSubscriptions) {
    platform::ListenerRegistry reg;
    // Two subscriptions to one event get separate ids, and c, the latest, is kept for the
    // comparison at the end.
    auto a = reg.listen("locale-changed");
    auto b = reg.listen("locale-changed");
    auto c = reg.listen("model-download-done");
    EXPECT_NE(a, b);
    EXPECT_TRUE(reg.has_listener("locale-changed"));
    EXPECT_FALSE(reg.has_listener("dictation-test-result"));
    // Removing a leaves b on the same event, so the event still has a listener; it loses its last
    // one only when b goes.
    reg.unlisten(a);
    EXPECT_TRUE(reg.has_listener("locale-changed"));
    reg.unlisten(b);
    reg.unlisten(b);  // twice is harmless
    EXPECT_FALSE(reg.has_listener("locale-changed"));
    // Clearing drops the subscriptions but must not restart the numbering. Otherwise a late
    // unlisten carrying an old id could remove a new page's subscription.
    reg.clear();
    EXPECT_FALSE(reg.has_listener("model-download-done"));
    // Ids of an earlier document never come back.
    EXPECT_GT(reg.listen("x"), c);
}

// The scheme is compared without regard to case. Web addresses need "//" after the colon, mailto
// and tel do not, and text without a scheme is refused. A control character refuses even an https
// address, as the rows with a newline and \x01 show.
TEST(Opener, OnlyWebMailAndPhoneAddresses) {
    struct Case {
        std::string url;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"https://example.com/docs", true},
        {"http://example.com", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"mailto:someone@example.com", true},
        {"tel:+79990000000", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"wendrix://localhost/index.html", false},
        {"ftp://example.com", false},
        {"smb://host/share", false},
        {"data:text/html,hi", false},
        {"https:example.com", false},
        {"example.com", false},
        {"//example.com", false},
        {"", false},
        {"https://example.com/\nx", false},
        {"https://a.com/\x01", false},
        {"1http://x", false},
    };
    for (const auto& c : cases) {
        auto r = platform::check_link_url(c.url);
        EXPECT_EQ(r.has_value(), c.ok) << c.url;
        if (!r) {
            EXPECT_FALSE(r.error().empty());
        }
    }
    // The refusal has to mention the scheme, so that whoever reads it can tell what was turned
    // down.
    EXPECT_NE(platform::check_link_url("file:///etc/passwd").error().find("file"),
              std::string::npos);
}

// Unwraps the dispatch call back into its two JSON string arguments.
json dispatch_args(const std::string& script) {
    // The part before && makes the script do nothing in a page where the bridge object is not
    // defined.
    const std::string head = "window.__WENDRIX__&&window.__WENDRIX__._dispatch(";
    const std::string tail = ");";
    EXPECT_TRUE(script.starts_with(head)) << script;
    EXPECT_TRUE(script.ends_with(tail)) << script;
    // What lies between head and tail is two JSON strings with a comma between them. Brackets turn
    // that into an array, so the parser separates them correctly even when the payload itself
    // holds commas or quotes.
    return json::parse("[" + script.substr(head.size(), script.size() - head.size() - tail.size()) +
                       "]");
}

TEST(PageScript, EventScriptIsPlainAsciiAndCarriesThePayloadWhole) {
    // The text gathers what could end or alter a script: a closing tag, the two Unicode line
    // separators, three kinds of quote, a backslash, a template placeholder, a newline and
    // non-ASCII letters.
    const nlohmann::ordered_json payload = {{"text", "</script>\u2028\u2029'\"\\`${x}\n Привет 你好"},
                          {"seq", 3},
                          {"nested", {{"ok", true}, {"error", nullptr}}}};
    const std::string script = platform::event_script("dictation-test-result", payload);
    // The bytes are read as unsigned because a signed char of 0x80 or more would be negative and
    // pass the comparison.
    for (unsigned char ch : script) ASSERT_LT(ch, 0x80) << script;
    EXPECT_EQ(script.find('\n'), std::string::npos);
    auto args = dispatch_args(script);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "dictation-test-result");
    // The payload travels as a string of JSON text, hence a second parse: dispatch_args undid only
    // the outer quoting.
    EXPECT_EQ(json::parse(args[1].get<std::string>()), payload);
}

TEST(PageScript, InvalidUtf8IsReplacedNotThrown) {
    // The "b" is added separately because a hex escape takes in every hex digit that follows, so
    // it would have merged with \xfe.
    const nlohmann::ordered_json payload = {{"text", std::string("a\xff\xfe") + "b"}};
    std::string script;
    ASSERT_NO_THROW(script = platform::event_script("ev\xff", payload));
    auto args = dispatch_args(script);
    // Each bad byte becomes one U+FFFD, which is EF BF BD in UTF-8: one here in the event name,
    // two in the payload.
    EXPECT_EQ(args[0], "ev\xEF\xBF\xBD");
    EXPECT_EQ(json::parse(args[1].get<std::string>())["text"], "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
}

// These are plain text searches and the script is not run, so the single quotes around the plugin
// names are part of what must match.
TEST(PageScript, DefinesTheBridgeOnceAndOnlyOnTheIpcChannel) {
    const std::string_view s = platform::page_script();
    EXPECT_NE(s.find("__WENDRIX__"), std::string_view::npos);
    EXPECT_NE(s.find("messageHandlers.ipc"), std::string_view::npos);
    EXPECT_NE(s.find("'plugin:event|listen'"), std::string_view::npos);
    EXPECT_NE(s.find("'plugin:opener|open_url'"), std::string_view::npos);
}

}  // namespace
