// Keys the user holds down hold the typing back.
#include "platform/linux/xtest_service.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>

namespace platform::xtest {
namespace {

using namespace std::chrono_literals;

// The longest typing waits for keys the user holds (the next dictation's hotkey, say) before
// it gives up the rest of the text rather than type it combined with them.
constexpr auto kHeldLimit = 120s;

}  // namespace

// Waits while any key of the keyboard is down: typed keys would combine with the user's
// modifiers, or go to the hotkey's grab instead of the window. Our own keys are all up here.
bool XTestKeyboardService::wait_hands_free(std::string& error) {
    const auto end = Clock::now() + kHeldLimit;
    for (;;) {
        char keys[32];
        XQueryKeymap(d_, keys);
        if (std::all_of(std::begin(keys), std::end(keys), [](char c) { return c == 0; })) return true;
        if (stopping()) {
            error = "the application is ending";
            return false;
        }
        if (Clock::now() > end) {
            error = "keys were held down for two minutes; the rest of the text was not typed";
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace platform::xtest
