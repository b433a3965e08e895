#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dictation/dispatch.h"
#include "hotkey.h"
#include "l10n.h"
#include "platform/linux/credentials_libsecret.h"
#include "platform/linux/store_json.h"
#include "services_env.h"
#include "settings.h"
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

TEST(CredentialsKeyring, StoreReadRemove) {
    REQUIRE_SERVICES_MODE("credentials");
    const auto credentials = platform::make_libsecret_credentials();
    auto read = credentials->read();
    ASSERT_TRUE(read.has_value()) << read.error().detail;
    EXPECT_EQ(*read, std::nullopt) << "a fresh keyring holds no token";

    const std::string token = "sk-тест\0after-nul "s;
    ASSERT_TRUE(credentials->store("first-token").has_value());
    ASSERT_TRUE(credentials->store(token).has_value());
    // A second instance has nothing cached: this comes from the service.
    read = platform::make_libsecret_credentials()->read();
    ASSERT_TRUE(read.has_value()) << read.error().detail;
    EXPECT_EQ(*read, token);

    const std::string listed = items();
    EXPECT_EQ(count(listed, "label = Wendrix provider token"), 1u) << listed;

    ASSERT_TRUE(credentials->remove().has_value());
    EXPECT_EQ(credentials->read().value(), std::nullopt);
    EXPECT_EQ(platform::make_libsecret_credentials()->read().value(), std::nullopt);
    EXPECT_EQ(items(), "");
    EXPECT_TRUE(credentials->remove().has_value()) << "removing nothing is no failure";
}

// Last in this group: it stops the keyring.
TEST(CredentialsKeyring, CachedReadOutlivesTheServiceAndFailuresForgetIt) {
    REQUIRE_SERVICES_MODE("credentials");
    ASSERT_TRUE(platform::make_libsecret_credentials()->store("kept-token").has_value());
    const auto cached = platform::make_libsecret_credentials();
    ASSERT_EQ(cached->read().value(), "kept-token");

    const char* pid = std::getenv("WENDRIX_IT_KEYRING_PID");
    ASSERT_NE(pid, nullptr);
    ASSERT_EQ(kill(std::stoi(pid), SIGTERM), 0);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = !platform::make_libsecret_credentials()->read().has_value();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(gone) << "the keyring did not go away";

    EXPECT_EQ(cached->read().value(), "kept-token") << "no D-Bus call for a known token";
    const auto removed = cached->remove();
    ASSERT_FALSE(removed.has_value());
    const auto read = cached->read();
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
    const auto read = credentials->read();
    const auto stored = credentials->store(secret);
    const auto removed = credentials->remove();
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
        : credentials(platform::make_libsecret_credentials(limit)) {
        l10n::set_locale("en");
        t.extra.credentials = credentials.get();
    }
    platform::App& app() { return t.app(); }
    std::optional<nlohmann::json> written() { return t.store.store("settings.json")->saved; }

    std::unique_ptr<platform::Credentials> credentials;
    TestApp t;
};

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
    ASSERT_TRUE(settings::save_settings(bus.app(), with_endpoint("https://api.example/v1")));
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
        EXPECT_EQ(got.error(), l10n::t("err.settings.credentials_timeout"));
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
            EXPECT_EQ(platform::make_libsecret_credentials()->read().value(), "token-A");
            EXPECT_EQ(hotkey::registered_hotkey(), "Cmd+Shift+Space");
            EXPECT_EQ(settings::load_settings(bus.app()), a);
        }
        const auto store = stores();
        OnTheBus next_start;
        next_start.t.extra.store = store.get();
        EXPECT_EQ(settings::load_settings(next_start.app()), a);
    }
}

}  // namespace

