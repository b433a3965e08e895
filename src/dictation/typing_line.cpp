/*
 * Runs posted jobs in order on a single pool task, which starts with the first job and ends when
 * the queue is empty.
 */
#include "dictation/typing_line.h"

#include "platform/runtime.h"

namespace dictation {

TypingLine::TypingLine(platform::Runtime& runtime) : runtime_(runtime), state_(std::make_shared<State>()) {}

void TypingLine::post(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mu);
        state_->jobs.push_back(std::move(job));
        if (state_->running) return;
        state_->running = true;
    }
    // One drainer at a time keeps the order; it ends when the line runs dry.
    runtime_.spawn_blocking([state = state_] {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(state->mu);
                // Checking for emptiness and clearing running under one lock means a concurrent
                // post either gets its job drained here or starts a new drainer.
                if (state->jobs.empty()) {
                    state->running = false;
                    return;
                }
                next = std::move(state->jobs.front());
                state->jobs.pop_front();
            }
            next();
        }
    });
}

}  // namespace dictation
