// The open-file limit: how many blocking jobs a limit holds, the soft limit raised at start,
// and settings saved while hundreds of connection tests wait on a provider that never answers.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "l10n.h"
#include "platform/linux/open_files.h"
#include "platform/linux/runtime_glib.h"
#include "platform/linux/store_json.h"
#include "support/files.h"
#include "support/hung_provider.h"
#include "support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::CommandReply;
using testing_support::SilentProvider;
using testing_support::WiredApp;

// The soft limit a desktop session gives, for one test; the old one comes back after.
class SoftLimit {
public:
    explicit SoftLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit r = old_;
        r.rlim_cur = soft;
        set_ = ::setrlimit(RLIMIT_NOFILE, &r) == 0;
    }
    ~SoftLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
    SoftLimit(const SoftLimit&) = delete;
    SoftLimit& operator=(const SoftLimit&) = delete;
    bool set() const { return set_; }
    // Whether the hard limit leaves room above `soft` to raise into.
    bool room_above(rlim_t soft) const { return old_.rlim_max == RLIM_INFINITY || old_.rlim_max > soft; }

private:
    rlimit old_{};
    bool set_ = false;
};

std::uint64_t kernel_ceiling() {
    std::uint64_t n = 0;
    std::ifstream("/proc/sys/fs/nr_open") >> n;
    return n;
}

TEST(OpenFiles, BlockingThreadsFitTheLimit) {
    struct Case {
        std::uint64_t open_files;
        unsigned wanted;
        unsigned threads;
    };
    const std::vector<Case> cases = {
        {1024, 512, 192},        // the usual soft limit: (1024 - 256) / 4
        {4096, 512, 512},        // room for the whole pool
        {2304, 512, 512},        // exactly the whole pool
        {2303, 512, 511},
        {524288, 512, 512},      // a raised limit
        {UINT64_MAX, 512, 512},  // unlimited
        {1024, 8, 8},            // never more than asked for
        {260, 512, 1},           // no room beside the reserve: still one
        {256, 512, 1},
        {0, 512, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.open_files);
        EXPECT_EQ(platform::blocking_threads_within(c.open_files, c.wanted), c.threads);
    }
}

TEST(OpenFiles, SoftLimitIsRaisedToTheHardLimit) {
    const testing_support::LogCapture log;
    SoftLimit low(1024);
    ASSERT_TRUE(low.set());
    if (!low.room_above(1024)) GTEST_SKIP() << "the hard limit here is 1024 or less";
    const auto hard = platform::open_file_limit()->hard;
    const std::uint64_t expected = hard == UINT64_MAX ? kernel_ceiling() : hard;

    EXPECT_EQ(platform::raise_open_file_limit(), expected);
    EXPECT_EQ(platform::open_file_limit()->soft, expected);
    // Raised already: nothing changes.
    EXPECT_EQ(platform::raise_open_file_limit(), expected);
    EXPECT_EQ(platform::open_file_limit()->soft, expected);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[wendrix_lib][INFO] [setup] open-file limit raised from 1024 to " + std::to_string(expected),
                               "[wendrix_lib][INFO] [setup] open-file limit " + std::to_string(expected) + " (the hard limit)",
                           }));
}

// Every hung connection test holds a socket and libcurl's wake-up pair: at a soft limit of
// 1024, some hundreds of them used to take every descriptor, so that further tests failed at
// once and no settings save could open its file. Raised at start, or kept at 1024 with the
// pool sized to it, the tests wait (the ones beyond the pool in its queue), the save works and
// every test is answered once the provider lets go.
TEST(OpenFiles, SettingsAreSavedWhileHundredsOfConnectionTestsHang) {
    constexpr int kTests = 400;
    l10n::set_locale("en");
    for (const bool raise : {true, false}) {
        SCOPED_TRACE(raise ? "raised at start" : "kept at 1024");
        tray::reset_state();
        SoftLimit low(1024);
        ASSERT_TRUE(low.set());
        if (raise) {
            if (!low.room_above(1024)) continue;
            ASSERT_TRUE(platform::raise_open_file_limit());
        }
        const unsigned pool = platform::blocking_threads_within(platform::open_file_limit()->soft,
                                                                platform::kBlockingThreadCap);
        const int held = std::min<int>(kTests, static_cast<int>(pool));

        testing_support::ScratchDir dir;
        auto files = platform::make_json_store_service(
            [&dir]() -> std::expected<std::filesystem::path, std::string> { return dir.path(); });
        SilentProvider silent;
        {
            WiredApp w(silent.endpoint(), files.get());
            struct ReleaseFirst {
                SilentProvider& s;
                ~ReleaseFirst() { s.release(); }
            } release_first{silent};
            std::vector<std::shared_ptr<CommandReply>> checks;
            for (int i = 0; i < kTests; ++i) checks.push_back(w.invoke("test_connection"));
            ASSERT_TRUE(silent.wait_arrived(held, 60s)) << silent.arrived() << " of " << held << " reached the provider";
            w.pump();
            EXPECT_EQ(std::count_if(checks.begin(), checks.end(), [](auto& c) { return c->done(); }), 0)
                << "connection tests ended while the provider held them";

            auto loaded = w.invoke("get_settings");
            ASSERT_TRUE(w.pump_until([&] { return loaded->done(); }, 60s));
            ASSERT_TRUE(loaded->value);
            auto corrected = *loaded->value;
            corrected["endpoint"] = "http://127.0.0.1:9/v1";
            auto saved = w.invoke("save_settings", {{"settings", corrected}});
            ASSERT_TRUE(w.pump_until([&] { return saved->done(); }, 60s));
            EXPECT_FALSE(saved->error) << *saved->error;
            EXPECT_NE(testing_support::slurp(dir / "settings.json").find("http://127.0.0.1:9/v1"), std::string::npos);

            silent.release();
            ASSERT_TRUE(w.pump_until([&] {
                return std::all_of(checks.begin(), checks.end(), [](auto& c) { return c->done(); });
            }, 120s));
            for (auto& c : checks) {
                ASSERT_TRUE(c->value);
                EXPECT_EQ((*c->value)["ok"], false);
            }
            EXPECT_EQ(silent.dropped(), 0);
        }
        tray::reset_state();
    }
}

}  // namespace
