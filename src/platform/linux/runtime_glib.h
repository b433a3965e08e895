#pragma once
#include <memory>

#include "platform/runtime.h"

namespace platform {

// The application's pools: workers for the page's commands; blocking threads as many as the
// waiting jobs need, within a cap no desktop session reaches.
inline constexpr unsigned kWorkerThreads = 4;
inline constexpr unsigned kBlockingThreadCap = 512;

// The real runtime: `workers` task threads; a blocking pool that starts a thread whenever a
// job finds all of its threads busy, up to `blocking_max` or fewer when the open-file limit
// in effect holds fewer jobs (open_files.h), and lets one go after 10 s idle;
// hops through the default GLib main context. The thread that builds it counts as the main
// thread.
std::unique_ptr<Runtime> make_glib_runtime(unsigned workers, unsigned blocking_max);

}  // namespace platform
