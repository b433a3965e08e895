/*
 * Queues keys under one mutex on the catching thread, then wakes the listener from a GLib idle
 * callback so it can collect the batch with take().
 */
#include "platform/linux/hotkey/relayed_keys.h"

#include <glib.h>

#include <mutex>
#include <utility>

namespace platform::relayed_keys {
namespace {

std::mutex g_mu;
std::function<void()> g_wake;
std::deque<Key> g_waiting;
bool g_scheduled = false;

gboolean on_idle(gpointer) {
    std::function<void()> wake;
    {
        std::lock_guard lock(g_mu);
        g_scheduled = false;
        wake = g_wake;
    }
    // Called with the lock released: the listener calls take(), which locks the same mutex.
    if (wake) wake();
    return G_SOURCE_REMOVE;
}

}  // namespace

void caught(const Key& key) {
    std::lock_guard lock(g_mu);
    if (!g_wake) return;
    g_waiting.push_back(key);
    // Three keys caught before the loop turns share one wake; on_idle clears the flag first, so a
    // later key schedules another.
    if (std::exchange(g_scheduled, true)) return;
    g_idle_add_full(G_PRIORITY_DEFAULT, &on_idle, nullptr, nullptr);
}

void listen(std::function<void()> wake) {
    std::lock_guard lock(g_mu);
    g_wake = std::move(wake);
    if (!g_wake) g_waiting.clear();
}

std::deque<Key> take() {
    std::lock_guard lock(g_mu);
    return std::exchange(g_waiting, {});
}

}  // namespace platform::relayed_keys
