#include "platform/linux/thread_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "log.h"

namespace platform {

namespace detail {

// Owned jointly by the pool and its threads, so a thread that ends on its own never touches
// a pool that is gone.
struct PoolState {
    PoolLimits limits;
    std::string name;
    mutable std::mutex mu;
    std::condition_variable work;  // a job came, or the pool is stopping
    std::condition_variable gone;  // a thread ended
    std::deque<std::function<void()>> jobs;
    unsigned live = 0;  // threads started and not yet ended
    unsigned idle = 0;  // of those, the ones waiting for a job
    bool stopping = false;
};

}  // namespace detail

namespace {

void run_job(const std::function<void()>& job) {
    // A job's exception must not take the whole process down with it.
    try {
        job();
    } catch (const std::exception& e) {
        logging::error(logging::kLib, "[setup] task failed: {}", e.what());
    } catch (...) {
        logging::error(logging::kLib, "[setup] task failed");
    }
}

void loop(const std::shared_ptr<detail::PoolState>& s);

// Called with the lock held; false when the system refused another thread.
bool start_thread(const std::shared_ptr<detail::PoolState>& s) {
    try {
        std::thread([s] {
            pthread_setname_np(pthread_self(), s->name.substr(0, 15).c_str());
            loop(s);
        }).detach();
    } catch (const std::system_error& e) {
        logging::error(logging::kLib, "[setup] cannot start a {} thread: {}", s->name, e.what());
        return false;
    }
    ++s->live;
    return true;
}

void loop(const std::shared_ptr<detail::PoolState>& s) {
    std::unique_lock lock(s->mu);
    const bool fixed = s->limits.min_threads >= s->limits.max_threads;
    for (;;) {
        ++s->idle;
        auto ready = [&] { return s->stopping || !s->jobs.empty(); };
        bool woken = true;
        if (fixed) s->work.wait(lock, ready);
        else woken = s->work.wait_for(lock, s->limits.idle_exit, ready);
        --s->idle;
        if (s->stopping) break;
        if (!woken) {
            if (s->live > s->limits.min_threads) break;
            continue;
        }
        auto job = std::move(s->jobs.front());
        s->jobs.pop_front();
        lock.unlock();
        run_job(job);
        job = nullptr;  // its captures go before the lock is taken again
        lock.lock();
    }
    --s->live;
    s->gone.notify_all();
}

}  // namespace

ThreadPool::ThreadPool(unsigned threads, std::string name)
    : ThreadPool(PoolLimits{threads, threads, {}}, std::move(name)) {}

ThreadPool::ThreadPool(PoolLimits limits, std::string name) : shared_(std::make_shared<detail::PoolState>()) {
    if (limits.max_threads == 0) limits.max_threads = 1;
    if (limits.min_threads > limits.max_threads) limits.min_threads = limits.max_threads;
    shared_->limits = limits;
    shared_->name = std::move(name);
    std::lock_guard lock(shared_->mu);
    for (unsigned i = 0; i < limits.min_threads; ++i) start_thread(shared_);
}

ThreadPool::~ThreadPool() {
    std::unique_lock lock(shared_->mu);
    shared_->stopping = true;
    shared_->jobs.clear();
    shared_->work.notify_all();
    shared_->gone.wait(lock, [this] { return shared_->live == 0; });
}

void ThreadPool::post(std::function<void()> job) {
    auto& s = *shared_;
    std::lock_guard lock(s.mu);
    if (s.stopping) return;
    s.jobs.push_back(std::move(job));
    // Each idle thread takes one queued job; a job beyond them gets a thread of its own.
    if (s.jobs.size() > s.idle && s.live < s.limits.max_threads && start_thread(shared_)) return;
    s.work.notify_one();
}

unsigned ThreadPool::threads() const {
    std::lock_guard lock(shared_->mu);
    return shared_->live;
}

}  // namespace platform
