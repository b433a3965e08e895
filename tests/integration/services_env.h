#pragma once
// The platform service tests run only inside tests/integration/services.sh, which starts the
// servers a group needs and names the group in WENDRIX_IT_MODE.
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <glib.h>

namespace services_it {

inline bool in_mode(const char* mode) {
    const char* m = std::getenv("WENDRIX_IT_MODE");
    return m && std::string(m) == mode;
}

#define REQUIRE_SERVICES_MODE(mode)                                                       \
    if (!::services_it::in_mode(mode))                                                    \
    GTEST_SKIP() << "run through tests/integration/services.sh " mode

// Runs a program and gives its standard output; "" with `ok` false when it fails.
inline std::string run(std::initializer_list<const char*> args, bool* ok = nullptr) {
    std::vector<gchar*> argv;
    for (const char* a : args) argv.push_back(const_cast<gchar*>(a));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    const bool spawned = g_spawn_sync(nullptr, argv.data(), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH |
                                                               G_SPAWN_STDERR_TO_DEV_NULL),
                                      nullptr, nullptr, &out, nullptr, &status, nullptr);
    const bool good = spawned && g_spawn_check_wait_status(status, nullptr);
    std::string text = good && out ? out : "";
    g_free(out);
    if (ok) *ok = good;
    return text;
}

}  // namespace services_it
