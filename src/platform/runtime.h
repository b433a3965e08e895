#pragma once
// Where work runs: the GLib main loop on the main thread, a pool of workers for the
// asynchronous commands, and a growing pool for jobs that wait (requests, typing, downloads).
#include <atomic>
#include <functional>
#include <memory>

namespace platform {

class Runtime {
public:
    virtual ~Runtime() = default;
    // A detached task on the worker pool, which answers the page's commands: short work only.
    virtual void spawn(std::function<void()> task) = 0;
    // A job that may wait: a recognition and its HTTP request, typing, a download, archive
    // work. The pool grows so that no job waits behind another, and the workers stay free.
    virtual void spawn_blocking(std::function<void()> job) = 0;
    // Runs `fn` on the main thread (at once when already there).
    virtual void run_on_main(std::function<void()> fn) = 0;
    virtual bool on_main_thread() const = 0;

    // Set once the application is ending. Long jobs (downloads, typing) check it between
    // chunks and give up; nothing waits for them.
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }
    void request_stop() { stopping_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> stopping_{false};
};

// Tasks posted here run one at a time, in the order they were posted, on the worker pool.
class SerialQueue {
public:
    explicit SerialQueue(Runtime& runtime);
    ~SerialQueue();
    void post(std::function<void()> task);

private:
    struct State;
    Runtime& runtime_;
    std::shared_ptr<State> state_;
};

}  // namespace platform
