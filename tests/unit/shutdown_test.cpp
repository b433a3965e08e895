#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "lib.h"
#include "platform/linux/runtime_glib.h"

namespace {

// A quit while jobs block ends the process with the quit's status; a job that got to finish
// would end it with 3 instead.
TEST(ShutdownDeathTest, QuitWhileJobsBlockEndsAtOnceWithItsStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto runtime = platform::make_glib_runtime(1, 1);
            for (auto spawn : {&platform::Runtime::spawn, &platform::Runtime::spawn_blocking})
                ((*runtime).*spawn)([] {
                    std::this_thread::sleep_for(std::chrono::seconds(5));
                    ::_exit(3);
                });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            lib::end_process(*runtime, 0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
