// The one way the application ends.
#include <unistd.h>

#include <cstdio>

#include "lib.h"
#include "platform/runtime.h"

namespace lib {

void end_process(platform::Runtime& runtime, int status) {
    runtime.request_stop();
    std::fflush(stdout);
    std::fflush(stderr);
    // No destructors: the pools would join jobs that may run for a minute (a connection
    // check, a keyring prompt), and those jobs still hold the application handle.
    ::_exit(status);
}

}  // namespace lib
