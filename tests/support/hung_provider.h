#pragma once
// A transcription service that takes requests and never answers until released, and the
// application wired as `run` wires it (the real runtime and its pools, the libcurl client, the
// command surface, the managed state) over in-memory fakes for everything else. For the test
// and the benchmark of commands answered while recognitions hang.
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "dictation/dispatch.h"
#include "dictation/test_panel.h"
#include "dictation/typing_line.h"
#include "platform/linux/http_curl.h"
#include "platform/linux/runtime_glib.h"
#include "recorder/recorder.h"
#include "support/fake_audio.h"
#include "support/loopback_http.h"
#include "support/test_app.h"
#include "tray.h"

namespace testing_support {

class SilentProvider {
public:
    SilentProvider() = default;
    ~SilentProvider() { release(); }
    SilentProvider(const SilentProvider&) = delete;
    SilentProvider& operator=(const SilentProvider&) = delete;

    std::string endpoint() const { return http_.origin() + "/v1"; }
    // Requests that reached the service so far.
    int arrived() const {
        std::lock_guard lock(mu_);
        return arrived_;
    }
    // Requests whose client gave up while they were held (its time limit, say).
    int dropped() const {
        std::lock_guard lock(mu_);
        return dropped_;
    }
    bool wait_arrived(int n, std::chrono::seconds limit) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return arrived_ >= n; });
    }
    // Every held request, and every later one, ends without a reply.
    void release() {
        std::lock_guard lock(mu_);
        released_ = true;
    }

private:
    void hold(int socket) {
        {
            std::lock_guard lock(mu_);
            ++arrived_;
        }
        cv_.notify_all();
        for (;;) {
            {
                std::lock_guard lock(mu_);
                if (released_) return;
            }
            pollfd p{socket, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            if (::recv(socket, buf, sizeof buf, 0) <= 0) {
                std::lock_guard lock(mu_);
                ++dropped_;
                return;
            }
        }
    }

    mutable std::mutex mu_;
    std::condition_variable cv_;
    int arrived_ = 0, dropped_ = 0;
    bool released_ = false;
    LoopbackHttp http_{[this](int socket, const std::string&) { hold(socket); }};
};

// One answer of a command, as the page would get it.
struct CommandReply final : platform::Reply {
    void resolve(const nlohmann::ordered_json& v) override {
        std::lock_guard lock(mu);
        value = v;
        answered = true;
    }
    void reject(const std::string& m) override {
        std::lock_guard lock(mu);
        error = m;
        answered = true;
    }
    bool done() {
        std::lock_guard lock(mu);
        return answered;
    }
    std::mutex mu;
    bool answered = false;
    std::optional<nlohmann::ordered_json> value;
    std::optional<std::string> error;
};

// The calling thread is the main thread; `pump` runs what other threads handed it. `store`,
// when given, replaces the in-memory store (a file-backed one, say).
class WiredApp {
public:
    explicit WiredApp(const std::string& endpoint, platform::StoreService* store = nullptr) {
        audio.default_device = audio_device("mic", "Mic", {{1, 16000, 16000, "i16"}});
        t.extra.runtime = runtime_.get();
        t.extra.audio = &audio;
        t.extra.http = http_.get();
        t.extra.store = store;
        store_settings(endpoint);
        auto& a = t.app();
        a.manage(std::make_shared<recorder::Recorder>());
        a.manage(std::make_shared<test_panel::TestPanel>());
        a.manage(std::make_shared<dictation::TypingLine>(*runtime_));
        a.manage(std::make_shared<platform::SerialQueue>(*runtime_));
        (void)tray::build_tray(a);
    }
    // Whoever made requests hang releases them first: the pools wait for their running jobs.
    ~WiredApp() {
        runtime_.reset();
        pump();
    }

    platform::App& app() { return t.app(); }

    void store_settings(const std::string& endpoint) {
        const nlohmann::json record = {
            {"provider", "openai"}, {"endpoint", endpoint}, {"token", "sk"}, {"insertDelayMs", 0u}};
        if (!t.extra.store) {
            t.store.store("settings.json")->data["settings"] = record;
            return;
        }
        auto file = t.extra.store->open("settings.json");
        if (!file) return;
        (*file)->set("settings", record);
        (void)(*file)->save();
    }
    // A push-to-talk dictation, pressed and released at once.
    void dictate() {
        hotkey::on_pressed(app());
        hotkey::on_released(app());
    }
    std::shared_ptr<CommandReply> invoke(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto reply = std::make_shared<CommandReply>();
        commands::handle_invoke(app(), {name, std::move(args), std::make_shared<platform::Answer>(reply)});
        return reply;
    }
    void pump() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    // Runs the main thread's work until `done` holds or `limit` passes.
    template <class Done>
    bool pump_until(Done done, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pump();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    TestApp t;
    FakeAudio audio;

private:
    std::unique_ptr<platform::Http> http_ = platform::make_curl_http();
    std::unique_ptr<platform::Runtime> runtime_ =
        platform::make_glib_runtime(platform::kWorkerThreads, platform::kBlockingThreadCap);
};

}  // namespace testing_support
