#include "platform/linux/x_errors.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::x_errors {
namespace {

using Handler = int (*)(Display*, XErrorEvent*);

struct Seen {
    unsigned long serial;
    int code;
};

// A connection's recent errors; only the newest few matter to an open trap.
constexpr std::size_t kKept = 64;

std::mutex g_mu;
std::unordered_map<Display*, std::vector<Seen>>& connections() {
    static auto* map = new std::unordered_map<Display*, std::vector<Seen>>;
    return *map;
}
std::atomic<Handler> g_next{nullptr};

int handle(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(g_mu);
        auto& map = connections();
        if (auto it = map.find(display); it != map.end()) {
            auto& seen = it->second;
            if (seen.size() == kKept) seen.erase(seen.begin());
            seen.push_back({event->serial, event->error_code});
            return 0;
        }
    }
    const Handler next = g_next.load();
    return next ? next(display, event) : 0;
}

}  // namespace

void install() {
    const Handler before = XSetErrorHandler(handle);
    if (before != handle) g_next.store(before);
}

void adopt(Display* display) {
    {
        std::lock_guard lock(g_mu);
        connections().try_emplace(display);
    }
    install();
}

void forget(Display* display) {
    // Errors of requests still on their way are ours too: they come back before this returns.
    XSync(display, False);
    std::lock_guard lock(g_mu);
    connections().erase(display);
}

Trap::Trap(Display* display) : display_(display), first_(NextRequest(display)) {}

namespace {

// The code of the first recorded error of `display` that `match` takes, or 0.
template <class Match>
int first_error(Display* display, Match match) {
    std::lock_guard lock(g_mu);
    const auto& map = connections();
    const auto it = map.find(display);
    if (it == map.end()) return 0;
    for (const Seen& s : it->second)
        if (match(s.serial)) return s.code;
    return 0;
}

}  // namespace

int Trap::at(unsigned long serial) const {
    return first_error(display_, [&](unsigned long seen) { return seen == serial; });
}

int Trap::sync() {
    XSync(display_, False);
    return first_error(display_, [&](unsigned long seen) { return seen >= first_; });
}

}  // namespace platform::x_errors
