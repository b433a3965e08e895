#include "platform/linux/thread_pool.h"

#include <pthread.h>

#include "log.h"

namespace platform {

ThreadPool::ThreadPool(unsigned threads, std::string name) : name_(std::move(name)) {
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { loop(); });
        pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        jobs_.clear();
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void ThreadPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void ThreadPool::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // A job's exception must not take the whole process down with it.
        try {
            job();
        } catch (const std::exception& e) {
            logging::error(logging::kLib, "[setup] task failed: {}", e.what());
        } catch (...) {
            logging::error(logging::kLib, "[setup] task failed");
        }
    }
}

}  // namespace platform
