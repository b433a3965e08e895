// The pools under the runtime: a growing pool gives every waiting job a thread of its own up to
// its cap, lets idle threads go, and never leaves a job waiting behind jobs that wait for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/linux/thread_pool.h"

namespace {

using namespace std::chrono_literals;
using platform::PoolLimits;
using platform::ThreadPool;

// Polls `done` until it holds or 30 s pass (a bound against a hang, not a time being measured).
bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Jobs that hold their thread until opened.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> entered{0}, left{0};
    std::function<void()> job() {
        return [this] {
            ++entered;
            std::unique_lock lock(mu);
            cv.wait(lock, [this] { return open; });
            ++left;
        };
    }
    void release() {
        {
            std::lock_guard lock(mu);
            open = true;
        }
        cv.notify_all();
    }
};

TEST(ThreadPool, GrowsForEachBusyJobUpToItsCapThenLetsIdleThreadsGo) {
    Gate gate;
    ThreadPool pool(PoolLimits{.min_threads = 0, .max_threads = 3, .idle_exit = 50ms}, "test-grow");
    EXPECT_EQ(pool.threads(), 0u);
    for (int i = 0; i < 5; ++i) pool.post(gate.job());
    // Three jobs run at once; the other two wait for a thread, the cap holding.
    EXPECT_EQ(pool.threads(), 3u);
    ASSERT_TRUE(eventually([&] { return gate.entered == 3; }));
    gate.release();
    ASSERT_TRUE(eventually([&] { return gate.left == 5; }));
    EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
    // A pool that shrank grows again.
    std::promise<void> ran;
    pool.post([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
}

TEST(ThreadPool, AFixedPoolKeepsItsThreads) {
    Gate gate;
    ThreadPool pool(2, "test-fixed");
    EXPECT_EQ(pool.threads(), 2u);
    for (int i = 0; i < 4; ++i) pool.post(gate.job());
    EXPECT_EQ(pool.threads(), 2u);
    gate.release();
    ASSERT_TRUE(eventually([&] { return gate.left == 4; }));
    EXPECT_EQ(pool.threads(), 2u);
}

// A dictation waits on its pool for the typing job it posts there: with every thread taken by
// such waiters, the typing still gets a thread.
TEST(ThreadPool, AJobWaitingForAnotherJobOfItsPoolIsNeverStuck) {
    ThreadPool pool(PoolLimits{.min_threads = 0, .max_threads = 64, .idle_exit = 10s}, "test-nested");
    std::atomic<int> finished{0};
    for (int i = 0; i < 16; ++i)
        pool.post([&] {
            std::promise<void> inner;
            pool.post([&] { inner.set_value(); });
            inner.get_future().wait();
            ++finished;
        });
    EXPECT_TRUE(eventually([&] { return finished == 16; }));
}

TEST(ThreadPool, DestructionWaitsForTheRunningJob) {
    Gate gate;
    std::thread opener;
    {
        ThreadPool pool(PoolLimits{.min_threads = 0, .max_threads = 1, .idle_exit = 10s}, "test-end");
        pool.post(gate.job());
        ASSERT_TRUE(eventually([&] { return gate.entered == 1; }));
        opener = std::thread([&] {
            std::this_thread::sleep_for(20ms);
            gate.release();
        });
    }
    EXPECT_EQ(gate.left, 1);
    opener.join();
}

}  // namespace
