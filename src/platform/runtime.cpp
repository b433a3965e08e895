/*
 * Turns a worker pool into an ordered queue. Posting appends under the lock and starts a drain
 * task only when none is active. The drain clears the running flag under the same lock that shows
 * it an empty queue, so a task posted at that moment is either seen by it or starts a new drain.
 */
#include "platform/runtime.h"

#include <deque>
#include <mutex>

namespace platform {

// The drain task shares ownership, so tasks still queued when the SerialQueue is destroyed can go
// on running.
struct SerialQueue::State {
    std::mutex mu;
    std::deque<std::function<void()>> tasks;
    bool running = false;
};

SerialQueue::SerialQueue(Runtime& runtime) : runtime_(runtime), state_(std::make_shared<State>()) {}
SerialQueue::~SerialQueue() = default;

void SerialQueue::post(std::function<void()> task) {
    bool start = false;
    {
        std::lock_guard lock(state_->mu);
        state_->tasks.push_back(std::move(task));
        if (!state_->running) {
            state_->running = true;
            start = true;
        }
    }
    if (start) {
        // One drain task at a time keeps the order; it exits when the queue runs dry.
        runtime_.spawn([state = state_] {
            for (;;) {
                std::function<void()> next;
                {
                    std::lock_guard lock(state->mu);
                    if (state->tasks.empty()) {
                        state->running = false;
                        return;
                    }
                    next = std::move(state->tasks.front());
                    state->tasks.pop_front();
                }
                // Runs without the lock, so a task may post to its own queue; this loop then picks
                // the new task up.
                next();
            }
        });
    }
}

}  // namespace platform
