/*
 * Implements the runtime with two thread pools and the GLib main loop. Short tasks and waiting
 * jobs go to separate pools, so a job that blocks takes no worker from the tasks. Work for the
 * main thread runs in place when the caller is already there, and otherwise waits until the loop
 * dispatches it.
 */
#include <glib.h>

#include <memory>
#include <thread>

#include "platform/runtime.h"
#include "platform/thread_pool.h"

namespace platform {
namespace {

class GlibRuntime final : public Runtime {
public:
    // Construct this on the main thread: the id stored here is the one on_main_thread compares
    // with.
    GlibRuntime(unsigned workers, unsigned blocking)
        : main_id_(std::this_thread::get_id()),
          workers_(workers, "wendrix-worker"),
          blocking_(blocking, "wendrix-block") {}

    void spawn(std::function<void()> task) override { workers_.post(std::move(task)); }
    void spawn_blocking(std::function<void()> job) override { blocking_.post(std::move(job)); }

    void run_on_main(std::function<void()> fn) override {
        if (on_main_thread()) {
            fn();
            return;
        }
        // An idle source on the default context, never g_main_context_invoke: a worker calling
        // that while no thread owns the context would run `fn` on itself.
        auto* boxed = new std::function<void()>(std::move(fn));
        // The destroy notify frees the boxed function, not the callback, so it is also released
        // when the source is removed before it ran.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    bool on_main_thread() const override { return std::this_thread::get_id() == main_id_; }

private:
    std::thread::id main_id_;
    ThreadPool workers_;
    ThreadPool blocking_;
};

}  // namespace

std::unique_ptr<Runtime> make_glib_runtime(unsigned workers, unsigned blocking) {
    return std::make_unique<GlibRuntime>(workers, blocking);
}

}  // namespace platform
