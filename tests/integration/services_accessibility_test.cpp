#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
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
    for (const auto& c : cases) {
        if (c.display) setenv("DISPLAY", c.display->c_str(), 1);
        else unsetenv("DISPLAY");
        EXPECT_EQ(service->is_trusted(), c.trusted) << c.name;
        EXPECT_EQ(service->prompt(), c.trusted) << c.name;
    }
}

}  // namespace
