/*
 * Remembers one thread's id in an atomic, so that posted work runs in place on that thread and is
 * otherwise boxed on the heap for a GLib idle source.
 */
#include "platform/linux/main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

// A default id matches no running thread, so until mark_main_thread() runs every post is queued.
std::atomic<std::thread::id> g_main{};

}  // namespace

void mark_main_thread() { g_main = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main.load(); }

void post_to_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace platform
