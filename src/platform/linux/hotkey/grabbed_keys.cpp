/*
 * Keeps one process-wide list behind a mutex; readers get a copy, so they walk it without the
 * lock.
 */
#include "platform/linux/hotkey/grabbed_keys.h"

#include <algorithm>
#include <mutex>

namespace platform::grabbed_keys {
namespace {

std::mutex g_mu;
std::vector<Combo> g_combos;

}  // namespace

void add(Combo combo) {
    std::lock_guard lock(g_mu);
    g_combos.push_back(combo);
}

void remove(Combo combo) {
    std::lock_guard lock(g_mu);
    // Erases a single match: a combination added twice stays listed until it is removed twice.
    if (auto it = std::find(g_combos.begin(), g_combos.end(), combo); it != g_combos.end()) g_combos.erase(it);
}

std::vector<Combo> all() {
    std::lock_guard lock(g_mu);
    return g_combos;
}

}  // namespace platform::grabbed_keys
