#pragma once
// Runs a function on the default main context once `ms` have passed.
#include <glib.h>

#include <functional>

namespace testing_support {

inline guint after_ms(unsigned ms, std::function<void()> fn) {
    return g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace testing_support
