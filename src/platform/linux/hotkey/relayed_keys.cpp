#include "platform/linux/hotkey/relayed_keys.h"

#include <array>
#include <mutex>

namespace platform::relayed_keys {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for the hotkey's thread to read the event on a busy machine. A key the typer
// types itself in that moment never makes a hotkey combination (grabbed_keys.h).
constexpr auto kMoment = std::chrono::seconds(5);

std::mutex g_mu;
std::array<Clock::time_point, 256> g_sent{};

}  // namespace

void note(unsigned code) {
    if (code >= g_sent.size()) return;
    std::lock_guard lock(g_mu);
    g_sent[code] = Clock::now();
}

bool recent(unsigned code) {
    if (code >= g_sent.size()) return false;
    std::lock_guard lock(g_mu);
    return g_sent[code] != Clock::time_point{} && Clock::now() - g_sent[code] < kMoment;
}

}  // namespace platform::relayed_keys
