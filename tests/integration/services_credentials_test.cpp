#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/linux/credentials_libsecret.h"
#include "services_env.h"

namespace {

using namespace std::string_literals;
using services_it::run;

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

}  // namespace
