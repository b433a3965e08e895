#pragma once
// Typing jobs of overlapping dictations, one at a time on the blocking pool, in the order
// they were posted, so two texts never interleave in the focused application.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace platform { class Runtime; }

namespace dictation {

class TypingLine {
public:
    explicit TypingLine(platform::Runtime& runtime);
    void post(std::function<void()> job);

private:
    struct State {
        std::mutex mu;
        std::deque<std::function<void()>> jobs;
        bool running = false;
    };
    platform::Runtime& runtime_;
    std::shared_ptr<State> state_;
};

}  // namespace dictation
