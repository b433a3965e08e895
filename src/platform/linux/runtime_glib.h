#pragma once
#include <memory>

#include "platform/runtime.h"

namespace platform {

// The real runtime: `workers` task threads, `blocking` job threads, hops through the
// default GLib main context. The thread that builds it counts as the main thread.
std::unique_ptr<Runtime> make_glib_runtime(unsigned workers, unsigned blocking);

}  // namespace platform
