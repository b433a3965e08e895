/*
 * Runs work on two thread pools and hands main-thread calls to the GLib loop. Short tasks share a
 * fixed set of workers, while jobs that may wait go to a pool that grows on demand, so they never
 * hold up a worker. The factory caps that second pool by the open-file limit before building
 * either.
 */
#include <chrono>
#include <memory>
#include <thread>

#include "log.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/open_files.h"
#include "platform/linux/runtime_glib.h"
#include "platform/linux/thread_pool.h"

namespace platform {
namespace {

class GlibRuntime final : public Runtime {
public:
    GlibRuntime(unsigned workers, unsigned blocking_max)
        : workers_(workers, "wendrix-worker"),
          blocking_(PoolLimits{.min_threads = 0, .max_threads = blocking_max, .idle_exit = std::chrono::seconds(10)},
                    "wendrix-block") {}

    void spawn(std::function<void()> task) override { workers_.post(std::move(task)); }
    void spawn_blocking(std::function<void()> job) override { blocking_.post(std::move(job)); }

    void run_on_main(std::function<void()> fn) override { post_to_main(std::move(fn)); }

    // Qualified, since the bare name would find this member and recurse without end.
    bool on_main_thread() const override { return platform::on_main_thread(); }

private:
    // Destroyed after blocking_, whose destructor waits for its running jobs while these threads
    // still exist.
    ThreadPool workers_;
    ThreadPool blocking_;
};

}  // namespace

std::unique_ptr<Runtime> make_glib_runtime(unsigned workers, unsigned blocking_max) {
    mark_main_thread();
    // Jobs beyond what the descriptors hold wait in the queue instead of failing, and leave
    // descriptors for saving the settings and everything else.
    if (auto limit = open_file_limit()) {
        const unsigned fit = blocking_threads_within(limit->soft, blocking_max);
        if (fit < blocking_max)
            logging::warn(logging::kLib, "[setup] blocking pool kept to {} threads by the open-file limit {}", fit,
                          limit->soft);
        // Even 0 leaves one thread, because ThreadPool raises a zero maximum to 1.
        blocking_max = fit;
    }
    return std::make_unique<GlibRuntime>(workers, blocking_max);
}

}  // namespace platform
