#pragma once
// The GLib main thread: which one it is, and how other threads hand it work.
#include <functional>

namespace platform {

// Makes the calling thread the main thread (the one that runs the default main context).
void mark_main_thread();
bool on_main_thread();
// Runs `fn` on the main thread: at once when already there, else queued on the default context
// as an idle source. Never g_main_context_invoke: a worker calling it while no thread owns the
// context would run `fn` (and its GTK calls) on itself.
void post_to_main(std::function<void()> fn);

}  // namespace platform
