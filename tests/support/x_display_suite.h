#pragma once
// A test suite that holds one X connection from its first case to its last: Xvfb resets when
// its last client leaves, and a connection attempt during the reset fails.
#include <X11/Xlib.h>

#include <gtest/gtest.h>

namespace testing_support {

class XDisplaySuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display = XOpenDisplay(nullptr); }
    static void TearDownTestSuite() {
        if (display) XCloseDisplay(display);
        display = nullptr;
    }

    static inline Display* display = nullptr;
};

}  // namespace testing_support
