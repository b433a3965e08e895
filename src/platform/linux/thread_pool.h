#pragma once
// Threads taking jobs from one queue. A fixed pool keeps its threads; a growing one starts a
// thread whenever a job finds every thread busy, up to a cap, and a thread left idle for a
// while ends. Jobs still queued at destruction are dropped; running ones are waited for.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

namespace detail {
struct PoolState;
}

struct PoolLimits {
    unsigned min_threads = 1;  // started at once and kept
    unsigned max_threads = 1;
    std::chrono::milliseconds idle_exit{10000};  // how long a thread above the minimum waits
};

class ThreadPool {
public:
    ThreadPool(unsigned threads, std::string name);
    ThreadPool(PoolLimits limits, std::string name);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> job);
    // Threads alive now, busy or idle.
    unsigned threads() const;

private:
    std::shared_ptr<detail::PoolState> shared_;
};

}  // namespace platform
