#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "asr/connection_check.h"
#include "dictation/dispatch.h"
#include "hotkey.h"
#include "l10n.h"
#include "platform/linux/credentials_libsecret.h"
#include "platform/linux/http_curl.h"
#include "platform/linux/store_json.h"
#include "services_env.h"
#include "settings.h"
#include "support/fake_transcriber.h"
#include "support/test_app.h"

namespace {

using namespace std::string_literals;
using services_it::run;
using settings::Settings;
using testing_support::TestApp;
namespace fs = std::filesystem;

// What other Secret Service clients see of our item.
std::string items() {
    return run({"secret-tool", "search", "--all", "xdg:schema", "com.wendrix.app", "account",
                "provider-token"});
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One item per address: each address reads back its own token only.
TEST(CredentialsKeyring, StoreReadRemove) {
    REQUIRE_SERVICES_MODE("credentials");
    const std::string a = "https://a.example/v1", b = "https://b.example/v1";
    const auto credentials = platform::make_libsecret_credentials();
    auto read = credentials->read(a);
    ASSERT_TRUE(read.has_value()) << read.error().detail;
    EXPECT_EQ(*read, std::nullopt) << "a fresh keyring holds no token";

    const std::string token = "sk-тест\0after-nul "s;
    ASSERT_TRUE(credentials->store(a, "first-token").has_value());
    ASSERT_TRUE(credentials->store(b, "token-B").has_value());
    // Listed before the token with a NUL byte goes in: the listing's text ends there.
    const std::string listed = items();
    EXPECT_EQ(count(listed, "label = Wendrix provider token"), 2u) << listed;
    ASSERT_TRUE(credentials->store(a, token).has_value());
    // A second instance has nothing cached: this comes from the service.
    read = platform::make_libsecret_credentials()->read(a);
    ASSERT_TRUE(read.has_value()) << read.error().detail;
    EXPECT_EQ(*read, token);
    EXPECT_EQ(platform::make_libsecret_credentials()->read(b).value(), "token-B");
    EXPECT_EQ(platform::make_libsecret_credentials()->read("https://c.example/v1").value(), std::nullopt);


    ASSERT_TRUE(credentials->remove(b).has_value());
    ASSERT_TRUE(credentials->remove(a).has_value());
    EXPECT_EQ(credentials->read(a).value(), std::nullopt);
    EXPECT_EQ(platform::make_libsecret_credentials()->read(a).value(), std::nullopt);
    EXPECT_EQ(items(), "");
    EXPECT_TRUE(credentials->remove(a).has_value()) << "removing nothing is no failure";
}

// The item as earlier builds kept it: the same schema name, the account and no address.
const SecretSchema* earlier_schema() {
    static const SecretSchema s = {"com.wendrix.app",
                                   SECRET_SCHEMA_NONE,
                                   {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Our items in the keyring: address (empty for none) and secret.
using Held = std::multimap<std::string, std::string>;
Held held() {
    GError* error = nullptr;
    GHashTable* account = secret_attributes_build(earlier_schema(), "account", "provider-token", nullptr);
    GList* items = secret_service_search_sync(
        nullptr, earlier_schema(), account,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    g_hash_table_unref(account);
    EXPECT_EQ(error, nullptr) << error->message;
    Held out;
    for (GList* at = items; at; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        GHashTable* attributes = secret_item_get_attributes(item);
        const auto* address = static_cast<const char*>(g_hash_table_lookup(attributes, "address"));
        SecretValue* value = secret_item_get_secret(item);
        out.emplace(address ? address : "", value ? secret_value_get_text(value) : "(not loaded)");
        if (value) secret_value_unref(value);
        g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    return out;
}

// An upgrade keeps the earlier builds' token: the first address read takes it over (and only
// that one), and an address with no item of its own never gets another address's token.
TEST(CredentialsKeyring, TheEarlierItemGoesToTheFirstAddressReadOnly) {
    REQUIRE_SERVICES_MODE("credentials");
    const std::string a = "https://a.example/v1", b = "https://b.example/v1", c = "https://c.example/v1";
    struct Case {
        const char* what;
        bool earlier;
        std::vector<std::pair<std::string, std::string>> saved;
        std::optional<std::string> read_a;
    };
    const Case cases[] = {
        {"earlier item only", true, {}, "earlier-token"},
        {"earlier item beside another address's", true, {{c, "token-C"}}, "earlier-token"},
        {"other addresses only", false, {{b, "token-B"}, {c, "token-C"}}, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The earlier item first: gnome-keyring's store replaces any item whose attributes hold its own.
        if (k.earlier) {
            GError* error = nullptr;
            secret_password_store_sync(earlier_schema(), SECRET_COLLECTION_DEFAULT, "Wendrix provider token",
                                       "earlier-token", nullptr, &error, "account", "provider-token", nullptr);
            ASSERT_EQ(error, nullptr) << error->message;
        }
        for (const auto& [address, token] : k.saved)
            ASSERT_TRUE(platform::make_libsecret_credentials()->store(address, token).has_value());

        const auto read = platform::make_libsecret_credentials()->read(a);
        ASSERT_TRUE(read.has_value()) << read.error().detail;
        EXPECT_EQ(*read, k.read_a);
        Held expected(k.saved.begin(), k.saved.end());
        if (k.read_a) expected.emplace(a, *k.read_a);
        EXPECT_EQ(held(), expected) << "the earlier item is gone, its token at the address read first";
        // From the service, not from a cache.
        EXPECT_EQ(platform::make_libsecret_credentials()->read(a).value(), k.read_a);
        if (std::ranges::none_of(k.saved, [&](const auto& item) { return item.first == b; })) {
            EXPECT_EQ(platform::make_libsecret_credentials()->read(b).value(), std::nullopt);
        }
        for (const auto& [address, token] : k.saved)
            EXPECT_EQ(platform::make_libsecret_credentials()->read(address).value(), token) << address;

        GError* error = nullptr;
        secret_password_clear_sync(earlier_schema(), nullptr, &error, "account", "provider-token", nullptr);
        ASSERT_EQ(error, nullptr) << error->message;
        ASSERT_EQ(held(), Held{});
    }
}

// Last in this group: it stops the keyring.
TEST(CredentialsKeyring, CachedReadOutlivesTheServiceAndFailuresForgetIt) {
    REQUIRE_SERVICES_MODE("credentials");
    const std::string a = "https://a.example/v1";
    ASSERT_TRUE(platform::make_libsecret_credentials()->store(a, "kept-token").has_value());
    const auto cached = platform::make_libsecret_credentials();
    ASSERT_EQ(cached->read(a).value(), "kept-token");

    const char* pid = std::getenv("WENDRIX_IT_KEYRING_PID");
    ASSERT_NE(pid, nullptr);
    ASSERT_EQ(kill(std::stoi(pid), SIGTERM), 0);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = !platform::make_libsecret_credentials()->read(a).has_value();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(gone) << "the keyring did not go away";

    EXPECT_EQ(cached->read(a).value(), "kept-token") << "no D-Bus call for a known token";
    const auto removed = cached->remove(a);
    ASSERT_FALSE(removed.has_value());
    const auto read = cached->read(a);
    ASSERT_FALSE(read.has_value()) << "a failed remove leaves the token's state unknown";
}

TEST(CredentialsNoService, EveryCallFailsWithTheServicesReason) {
    REQUIRE_SERVICES_MODE("credentials_no_service");
    const auto credentials = platform::make_libsecret_credentials();
    const std::string secret = "sk-must-not-leak";
    struct Case {
        const char* prefix;
        platform::CredentialsError error;
    };
    const auto read = credentials->read("https://a.example/v1");
    const auto stored = credentials->store("https://a.example/v1", secret);
    const auto removed = credentials->remove("https://a.example/v1");
    ASSERT_FALSE(read.has_value()) << "no service is an error, not an empty store";
    ASSERT_FALSE(stored.has_value());
    ASSERT_FALSE(removed.has_value());
    const Case cases[] = {
        {"cannot read the credential store: ", read.error()},
        {"cannot keep the token in the credential store: ", stored.error()},
        {"cannot remove the token from the credential store: ", removed.error()},
    };
    for (const auto& c : cases) {
        const std::string& text = c.error.detail;
        EXPECT_EQ(c.error.kind, platform::CredentialsError::Kind::Unavailable) << text;
        EXPECT_TRUE(text.starts_with(c.prefix)) << text;
        EXPECT_NE(text.find("org.freedesktop.secrets"), std::string::npos) << text;
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}

// The save path and the dictation against the real credential store; the other services are
// the unit tests' fakes unless a test says otherwise.
struct OnTheBus {
    explicit OnTheBus(std::chrono::milliseconds limit = platform::kCredentialsCallLimit)
        : credentials(platform::make_libsecret_credentials(limit)), http(platform::make_curl_http()) {
        l10n::set_locale("en");
        t.extra.credentials = credentials.get();
        t.extra.http = http.get();
    }
    // The next start: a fresh process over the file as last written.
    OnTheBus(OnTheBus& before, std::chrono::milliseconds limit) : OnTheBus(limit) {
        t.store.store("settings.json")->data = before.written().value_or(nlohmann::json::object());
    }
    platform::App& app() { return t.app(); }
    std::optional<nlohmann::json> written() { return t.store.store("settings.json")->saved; }

    std::unique_ptr<platform::Credentials> credentials;
    std::unique_ptr<platform::Http> http;
    TestApp t;
};

// How long a call took, for the bound "the limit and a margin": the margin is wide, so a busy
// machine never fails it, yet far below what a wait behind the keyring took before.
template <class F>
std::chrono::milliseconds timed(F&& f) {
    const auto began = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
}
constexpr std::chrono::milliseconds kMargin = std::chrono::seconds(20);

std::string timeout_text(std::chrono::milliseconds limit) {
    return l10n::t("err.settings.credentials_timeout",
                   {{"seconds", fmt::format("{:g}", static_cast<double>(limit.count()) / 1000.0)}});
}

Settings with_endpoint(const char* endpoint) {
    Settings s;
    s.endpoint = endpoint;
    return s;
}

// A desktop without a Secret Service: a typed token cannot be kept and the save says why and
// what to do; a save that carries the token as the page got it stores the rest; a dictation
// says the credential store could not be reached, not that the settings are empty.
TEST(CredentialsNoService, SaveNamesTheMissingStoreAndDictationSaysItCouldNotBeReached) {
    REQUIRE_SERVICES_MODE("credentials_no_service");
    OnTheBus bus;
    testing_support::FakeTranscriber provider(200, R"({"text":""})");
    ASSERT_TRUE(settings::save_settings(bus.app(), with_endpoint(provider.endpoint().c_str())));
    const Settings page = settings::load_settings(bus.app());
    EXPECT_EQ(page.token, "");

    Settings typed = page;
    typed.token = "sk-typed";
    auto got = settings::save_settings(bus.app(), typed);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), l10n::t("err.settings.credentials_missing"));
    EXPECT_NE(got.error().find("gnome-keyring"), std::string::npos);

    Settings theme = page;
    theme.theme = "dark";
    ASSERT_TRUE(settings::save_settings(bus.app(), theme));
    EXPECT_EQ((*bus.written())["settings"]["theme"], "dark");

    hotkey::DispatchJob job;
    job.provider = page.provider;
    job.endpoint = page.endpoint;
    job.token_known = false;
    hotkey::dispatch_to_asr(bus.app(), job);
    ASSERT_EQ(bus.t.notifier.shown.size(), 1u);
    EXPECT_EQ(bus.t.notifier.shown[0].second, l10n::t("notify.credentials_unreachable"));

    // The connection test says the same, and sends nothing (not an empty bearer token).
    const auto result = asr::test_connection(bus.app());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, l10n::t("notify.credentials_unreachable"));
    EXPECT_TRUE(provider.wait_for(1, std::chrono::seconds(1)).empty());
}

// A Secret Service that never answers (an unlock prompt nobody sees) or refuses every call: the
// save answers once the backend's time limit has passed, the hotkey in use is never touched,
// and a later save of another field is stored. The limit here is a second, not the app's.
TEST(CredentialsFakeService, SaveAnswersAndTheHotkeyInUseStays) {
    const bool silent = services_it::in_mode("credentials_silent");
    if (!silent && !services_it::in_mode("credentials_refusing"))
        GTEST_SKIP() << "run through tests/integration/services.sh credentials_silent or credentials_refusing";
    OnTheBus bus(std::chrono::seconds(1));
    const Settings old = with_endpoint("https://a.example/v1");
    ASSERT_TRUE(settings::save_settings(bus.app(), old));
    bus.t.shortcuts.calls.clear();

    Settings next = old;
    next.token = "sk-new";
    next.hotkey = "Ctrl+F5";
    auto got = settings::save_settings(bus.app(), next);
    ASSERT_FALSE(got);
    if (silent) {
        EXPECT_EQ(got.error(), timeout_text(std::chrono::seconds(1)));
    } else {
        EXPECT_TRUE(got.error().starts_with("Failed to read the token from the system credential store: ")) << got.error();
        EXPECT_NE(got.error().find("refused by the test's Secret Service"), std::string::npos) << got.error();
    }
    EXPECT_TRUE(bus.t.shortcuts.calls.empty());
    EXPECT_EQ(hotkey::registered_hotkey(), "Cmd+Shift+Space");
    EXPECT_EQ(bus.t.store.store("settings.json")->saves, 1);

    Settings theme = settings::load_settings(bus.app());
    EXPECT_EQ(theme, old);
    theme.theme = "dark";
    ASSERT_TRUE(settings::save_settings(bus.app(), theme));
    EXPECT_EQ((*bus.written())["settings"]["theme"], "dark");
    EXPECT_TRUE(bus.t.shortcuts.calls.empty());
}

// Fills the file system that holds `dir` to the last byte.
void fill(const fs::path& dir) {
    std::ofstream out(dir / "filler", std::ios::binary);
    const std::string block(4096, '\0');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
}

// A settings file that cannot be written (a read-only folder, a full disk) after the new token
// went into gnome-keyring: the keyring gets the old token back, and neither this run nor the
// next start pairs the old address with the new token. The two file systems are tmpfs mounts
// of the test's own (services.sh mounts them in a namespace of its own).
TEST(CredentialsDisk, FailedWriteLeavesTheOldTokenWithTheOldAddress) {
    REQUIRE_SERVICES_MODE("credentials_disk");
    struct Case {
        const char* what;
        const char* dir_variable;
        std::function<void(const fs::path&)> break_it;
        const char* error;
    };
    const Case cases[] = {
        {"read-only folder", "WENDRIX_IT_READONLY_DIR",
         [](const fs::path& dir) {
             bool ok = false;
             run({"mount", "-o", "remount,ro", dir.c_str()}, &ok);
             ASSERT_TRUE(ok) << "remount of " << dir;
         },
         "Read-only file system"},
        {"disk full", "WENDRIX_IT_FULL_DIR", fill, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const char* mounted = std::getenv(c.dir_variable);
        ASSERT_NE(mounted, nullptr);
        const fs::path data = fs::path(mounted) / "com.wendrix.app";
        auto stores = [&] {
            return platform::make_json_store_service([data] { return std::expected<fs::path, std::string>(data); });
        };
        Settings a = with_endpoint("https://a.example/v1");
        a.token = "token-A";
        {
            const auto store = stores();
            OnTheBus bus;
            bus.t.extra.store = store.get();
            ASSERT_TRUE(settings::save_settings(bus.app(), a));
            c.break_it(mounted);

            Settings b = a;
            b.endpoint = "https://b.example/v1";
            b.token = "token-B";
            b.hotkey = "Ctrl+F5";
            auto got = settings::save_settings(bus.app(), b);
            ASSERT_FALSE(got);
            EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
            EXPECT_EQ(platform::make_libsecret_credentials()->read(a.endpoint).value(), "token-A");
            EXPECT_EQ(platform::make_libsecret_credentials()->read(b.endpoint).value(), std::nullopt);
            EXPECT_EQ(hotkey::registered_hotkey(), "Cmd+Shift+Space");
            EXPECT_EQ(settings::load_settings(bus.app()), a);
        }
        const auto store = stores();
        OnTheBus next_start;
        next_start.t.extra.store = store.get();
        EXPECT_EQ(settings::load_settings(next_start.app()), a);
    }
}


// gnome-keyring 42 aborts when a call waiting on its unlock prompt is cancelled, taking every
// application's secrets with it.
bool keyring_alive() {
    const char* pid = std::getenv("WENDRIX_IT_KEYRING_PID");
    if (!pid || kill(std::stoi(pid), 0) != 0) return false;
    bool ok = false;
    run({"gdbus", "call", "--session", "-d", "org.freedesktop.secrets", "-o", "/org/freedesktop/secrets", "-m",
         "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Service", "Collections"},
        &ok);
    return ok;
}

void lock_login_collection() {
    bool ok = false;
    run({"gdbus", "call", "--session", "-d", "org.freedesktop.secrets", "-o", "/org/freedesktop/secrets", "-m",
         "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']"},
        &ok);
    ASSERT_TRUE(ok) << "could not lock the login collection";
}

// A locked login keyring whose unlock prompt nobody answers (autologin, autostart): the save of
// a new token, the start-up read and the page's load each answer within the limit and a
// margin, the keyring is still there afterwards, and the other settings are still stored.
TEST(CredentialsLocked, AnUnansweredPromptNeverTakesTheKeyringDownNorHoldsACommand) {
    REQUIRE_SERVICES_MODE("credentials_locked");
    const auto limit = std::chrono::milliseconds(1500);
    Settings a = with_endpoint("https://a.example/v1");
    a.token = "token-A";
    OnTheBus running(limit);
    ASSERT_TRUE(settings::save_settings(running.app(), a));
    lock_login_collection();

    // A save of a new token: keeping it needs the unlock prompt.
    {
        SCOPED_TRACE("save");
        Settings b = a;
        b.token = "token-B";
        b.hotkey = "Ctrl+F5";
        std::expected<void, std::string> got;
        EXPECT_LT(timed([&] { got = settings::save_settings(running.app(), b); }), limit + kMargin);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), timeout_text(limit));
        EXPECT_EQ(hotkey::registered_hotkey(), "Cmd+Shift+Space");
        // The page puts the stored token back; the change of another field is stored at once.
        Settings theme = a;
        theme.theme = "dark";
        EXPECT_LT(timed([&] { got = settings::save_settings(running.app(), theme); }), limit);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ((*running.written())["settings"]["theme"], "dark");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(keyring_alive());
    }

    // The next start: the start-up read and the page's load both wait on the prompt.
    {
        SCOPED_TRACE("start-up");
        OnTheBus start(running, limit);
        start.t.app().manage(std::make_shared<settings::PageToken>());
        settings::PageRecord page;
        std::thread startup_read;
        const auto took = timed([&] {
            startup_read = std::thread([&] { (void)settings::load_settings(start.app()); });
            page = settings::load_for_page(start.app());
            startup_read.join();
        });
        EXPECT_LT(took, limit + kMargin);
        EXPECT_EQ(page.record.endpoint, a.endpoint);
        EXPECT_EQ(page.record.token, "");
        EXPECT_EQ(page.token_unread, l10n::t("ui.token.not_answering", {{"seconds", "1.5"}}));
        // The page's empty token field is "not shown", not "remove it".
        Settings theme = page.record;
        theme.theme = "light";
        std::expected<void, std::string> got;
        EXPECT_LT(timed([&] { got = settings::save_settings(start.app(), theme); }), limit);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ((*start.written())["settings"]["theme"], "light");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(keyring_alive());
    }
    // What the items hold is untouched: unlock and look.
    bool ok = false;
    run({"gdbus", "call", "--session", "-d", "org.freedesktop.secrets", "-o", "/org/freedesktop/secrets", "-m",
         "org.freedesktop.Secret.Service.Unlock", "[]"},
        &ok);
    EXPECT_TRUE(keyring_alive());
}

// Polls for a while: what a store carries out late shows up some time later.
template <class F>
bool eventually(F&& holds) {
    for (int i = 0; i < 600; ++i) {
        if (holds()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The test's own Secret Service, steered through its control file.
void steer(const std::string& lines) {
    const char* path = std::getenv("WENDRIX_IT_SECRETS_CONTROL");
    ASSERT_NE(path, nullptr);
    std::ofstream(path, std::ios::trunc) << lines;
}

// How many calls of a method the test's Secret Service has carried out so far.
int carried_out(const std::string& method) {
    std::ifstream log(std::string(std::getenv("WENDRIX_IT_TMP")) + "/fake-secrets.log");
    int n = 0;
    for (std::string line; std::getline(log, line);) n += line == "done " + method;
    return n;
}

std::string item_at(const std::string& address) {
    return run({"secret-tool", "lookup", "xdg:schema", "com.wendrix.app", "account", "provider-token", "address",
                address.c_str()});
}

// A store that carries out CreateItem after the save gave up on it, in a run that goes on and in
// one that quits first: the late token never meets the old address, in this run or the next.
TEST(CredentialsKeeping, ALateCreateItemNeverPairsATokenWithAnotherAddress) {
    REQUIRE_SERVICES_MODE("credentials_keeping");
    const auto limit = std::chrono::seconds(1);
    testing_support::FakeTranscriber old_address(200, R"({"text":""})");
    testing_support::FakeTranscriber new_address(200, R"({"text":""})");
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit during the save" : "run goes on");
        steer("");
        Settings a = with_endpoint(old_address.endpoint().c_str());
        a.token = "token-A";
        auto running = std::make_unique<OnTheBus>(limit);
        ASSERT_TRUE(settings::save_settings(running->app(), a));
        const int creates = carried_out("CreateItem");
        const int deletes = carried_out("Delete");

        steer("delay CreateItem 3\n");
        Settings b = a;
        b.endpoint = new_address.endpoint();
        b.token = "token-B";
        auto got = settings::save_settings(running->app(), b);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), timeout_text(limit));
        OnTheBus next_start(*running, limit);
        if (quit) running.reset();

        // The store carries the write out late (and, in a run that goes on, its undo).
        ASSERT_TRUE(eventually([&] { return carried_out("CreateItem") == creates + 1; }));
        if (quit) {
            EXPECT_EQ(item_at(b.endpoint), "token-B") << "carried out after the quit";
        } else {
            ASSERT_TRUE(eventually([&] { return carried_out("Delete") == deletes + 1; }));
            EXPECT_EQ(item_at(b.endpoint), "") << "the late token is taken back";
            EXPECT_EQ(settings::load_settings(running->app()), a);
        }
        EXPECT_EQ(item_at(a.endpoint), "token-A");
        EXPECT_EQ(settings::load_settings(next_start.app()), a);
        const auto before = old_address.wait_for(0, std::chrono::seconds(0)).size();
        const auto result = asr::test_connection(next_start.app());
        EXPECT_TRUE(result.ok) << result.error.value_or("");
        const auto seen = old_address.wait_for(before + 1, std::chrono::seconds(30));
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().authorization, "Bearer token-A");
    }
    EXPECT_TRUE(new_address.wait_for(0, std::chrono::seconds(0)).empty());
}

// A store that stops answering: the first command waits the limit; those after it answer at
// once from what is known, say the store is not answering, and go on storing other settings.
TEST(CredentialsKeeping, AfterAFailureCommandsNoLongerWait) {
    REQUIRE_SERVICES_MODE("credentials_keeping");
    const auto limit = std::chrono::seconds(4);
    steer("");
    Settings a = with_endpoint("https://a.example/v1");
    a.token = "token-A";
    OnTheBus before(limit);
    ASSERT_TRUE(settings::save_settings(before.app(), a));

    steer("silent\n");
    OnTheBus start(before, limit);
    start.t.app().manage(std::make_shared<settings::PageToken>());
    settings::PageRecord page;
    EXPECT_LT(timed([&] { page = settings::load_for_page(start.app()); }), limit + kMargin);
    const std::string not_answering = l10n::t("ui.token.not_answering", {{"seconds", "4"}});
    EXPECT_EQ(page.token_unread, not_answering);

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(timed([&] { page = settings::load_for_page(start.app()); }), limit);
        EXPECT_EQ(page.token_unread, not_answering);
        Settings theme = page.record;
        theme.theme = i % 2 ? "dark" : "light";
        std::expected<void, std::string> got;
        EXPECT_LT(timed([&] { got = settings::save_settings(start.app(), theme); }), limit);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ((*start.written())["settings"]["theme"], theme.theme);
        Settings typed = theme;
        typed.token = "token-typed";
        EXPECT_LT(timed([&] { got = settings::save_settings(start.app(), typed); }), limit);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), timeout_text(limit));
    }

    // Once it answers again, so do we: the token is read back.
    steer("");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (void)settings::load_for_page(start.app());  // the read that learns it is back
    bool back = false;
    for (int i = 0; i < 100 && !back; ++i) {
        back = settings::load_for_page(start.app()).record.token == "token-A";
        if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(back);
}

}  // namespace

