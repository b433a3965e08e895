#pragma once
// Checks shared by the typing tests: long texts compared with only the place where they part in
// the message, and a keyboard with nothing left held.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>

namespace testing_support {

inline testing::AssertionResult same(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const std::size_t from = at > 40 ? at - 40 : 0;
    return testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size() << "; they part at byte "
                                       << at << ": got «" << got.substr(from, 80) << "», want «" << want.substr(from, 80)
                                       << "»";
}

// Once the person's keys are up, the keyboard counts none as down and no modifier as held (the
// hotkey would not see its combination).
inline bool nothing_held(Display* d) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        char keys[32];
        XQueryKeymap(d, keys);
        XkbStateRec state{};
        XkbGetState(d, XkbUseCoreKbd, &state);
        const bool none = std::all_of(std::begin(keys), std::end(keys), [](char c) { return c == 0; }) && state.mods == 0;
        if (none || std::chrono::steady_clock::now() > end) return none;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace testing_support
