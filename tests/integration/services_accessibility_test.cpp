#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/accessibility_x11.h"
#include "services_env.h"

namespace {

TEST(AccessibilityX11, TrustedOnlyWhenTheDisplayHasXtest) {
    REQUIRE_SERVICES_MODE("accessibility");
    const char* with = std::getenv("WENDRIX_IT_DISPLAY_XTEST");
    const char* without = std::getenv("WENDRIX_IT_DISPLAY_NO_XTEST");
    ASSERT_TRUE(with && without);
    struct Case {
        const char* name;
        std::optional<std::string> display;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"display with XTEST", with, true},
        {"display without XTEST", without, false},
        {"no DISPLAY", std::nullopt, false},
    };
    const auto service = platform::make_x11_accessibility();
    // Each check opens a fresh connection, and an X server starting beside many others on a
    // loaded machine now and then refuses one: a "trusted" answer gets a few tries. An
    // untrusted display can never answer "trusted", so those cases need none.
    auto answer = [&](auto check, bool want) {
        bool got = check();
        for (int attempt = 1; want && !got && attempt < 5; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            got = check();
        }
        return got;
    };
    for (const auto& c : cases) {
        if (c.display) setenv("DISPLAY", c.display->c_str(), 1);
        else unsetenv("DISPLAY");
        EXPECT_EQ(answer([&] { return service->is_trusted(); }, c.trusted), c.trusted) << c.name;
        EXPECT_EQ(answer([&] { return service->prompt(); }, c.trusted), c.trusted) << c.name;
    }
}

}  // namespace
