// A provider that never answers: eight dictations and four connection tests wait on it for up
// to their time limit, and meanwhile the page's commands are answered, a corrected endpoint is
// saved and the next dictation is typed. The real runtime, libcurl client and command surface.
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "l10n.h"
#include "settings.h"
#include "support/files.h"
#include "support/hung_provider.h"

namespace {

using namespace std::chrono_literals;
using testing_support::CommandReply;
using testing_support::SilentProvider;
using testing_support::WiredApp;

TEST(HungProvider, CommandsAndTypingGoOnWhileRecognitionsWait) {
    const testing_support::LogCapture log;
    l10n::set_locale("en");
    tray::reset_state();
    SilentProvider silent;
    // The provider the user corrects the endpoint to.
    struct Answering {
        Answering() {
            server.Post(".*", [](const httplib::Request&, httplib::Response& res) {
                res.set_content(R"({"text":"typed meanwhile"})", "application/json");
            });
            port = server.bind_to_any_port("127.0.0.1");
            serving = std::thread([this] { server.listen_after_bind(); });
        }
        ~Answering() {
            server.stop();
            serving.join();
        }
        httplib::Server server;
        int port = 0;
        std::thread serving;
    } answering;
    const int port = answering.port;

    {
        WiredApp w(silent.endpoint());
        // Whatever happens below, the held requests end before the app's pools are waited for.
        struct ReleaseFirst {
            SilentProvider& s;
            ~ReleaseFirst() { s.release(); }
        } release_first{silent};
        for (int i = 0; i < 8; ++i) w.dictate();
        std::vector<std::shared_ptr<CommandReply>> checks;
        for (int i = 0; i < 4; ++i) checks.push_back(w.invoke("test_connection"));
        ASSERT_TRUE(silent.wait_arrived(12, 30s)) << "only " << silent.arrived() << " requests reached the provider";

        // Every command comes back before any held request has ended (their time limit is 60 s).
        auto settings_reply = w.invoke("get_settings");
        auto stats_reply = w.invoke("get_stats");
        ASSERT_TRUE(w.pump_until([&] { return settings_reply->done() && stats_reply->done(); }, 120s));
        EXPECT_EQ(silent.dropped(), 0);
        ASSERT_TRUE(settings_reply->value);
        EXPECT_EQ((*settings_reply->value)["endpoint"], silent.endpoint());

        auto corrected = *settings_reply->value;
        corrected["endpoint"] = "http://127.0.0.1:" + std::to_string(port) + "/v1";
        auto saved = w.invoke("save_settings", {{"settings", corrected}});
        ASSERT_TRUE(w.pump_until([&] { return saved->done(); }, 120s));
        EXPECT_FALSE(saved->error) << *saved->error;

        // The next dictation goes to the corrected provider and is typed while the others wait.
        w.dictate();
        const auto typed = [&] {
            std::lock_guard lock(w.t.keyboard.mu);
            return w.t.keyboard.typed;
        };
        ASSERT_TRUE(w.pump_until([&] { return !typed().empty(); }, 120s));
        EXPECT_EQ(typed(), std::vector<std::string>{"typed meanwhile"});
        EXPECT_EQ(silent.dropped(), 0);
        EXPECT_FALSE(checks[0]->done());

        // Released, the held requests end as network failures and every check is answered.
        silent.release();
        ASSERT_TRUE(w.pump_until([&] {
            for (auto& c : checks)
                if (!c->done()) return false;
            return true;
        }, 120s));
        for (auto& c : checks) {
            ASSERT_TRUE(c->value);
            EXPECT_EQ((*c->value)["ok"], false);
        }
    }
    tray::reset_state();
}

}  // namespace
