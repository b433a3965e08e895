#pragma once
// Fixtures for tests of the real binary under headless.sh: a throwaway home named after the test
// and a connection to the test's X server; for the tray, the session bus and a watcher that comes
// up once the app is.
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/app_process.h"
#include "support/files.h"
#include "support/status_notifier.h"

namespace testing_support {

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("WENDRIX_BIN"), nullptr);
        // Windows come and go while we walk the tree (WebKit's helpers); a vanished one is
        // simply not ours, not a reason to end the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    // After the test body, so the apps it started have gone.
    void TearDown() override {
        if (display) XCloseDisplay(display);
        remove_home(home);
    }

    TempDir dir;
    const std::filesystem::path home = dir.path();
    Display* display = nullptr;
};

class AppTrayFixture : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        if (HasFatalFailure()) return;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus, nullptr);
    }
    void TearDown() override {
        watcher.reset();
        if (bus) g_object_unref(bus);
        AppFixture::TearDown();
    }

    // Waits for `app` to be up, then starts the watcher (till then the app's fallback icon
    // stands in) and expects the app's item, alone, to register with it; `item` is then the
    // item's bus name.
    ::testing::AssertionResult registers_its_item(AppProcess& app) {
        if (!app.wait_for_output("[autostart]")) return ::testing::AssertionFailure() << app.output();
        watcher.emplace();
        if (!watcher->started()) return ::testing::AssertionFailure() << "status-notifier-watcher did not start";
        const auto items = registered_items(bus);
        if (items.size() != 1) return ::testing::AssertionFailure() << items.size() << " items registered";
        // The watcher names an item by its bus name, sometimes followed by its path.
        item = items[0].substr(0, items[0].find('/'));
        return ::testing::AssertionSuccess();
    }

    GDBusConnection* bus = nullptr;
    std::optional<Watcher> watcher;
    std::string item;
};

}  // namespace testing_support
