#pragma once
// An OpenAI-compatible transcription service on 127.0.0.1 (a free port): it keeps every
// request it gets and answers each with the status and body it was given.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class FakeTranscriber {
public:
    struct Request {
        std::string path, authorization, model, file, file_name, file_type;
    };

    FakeTranscriber(int status, std::string body) : status_(status), body_(std::move(body)) {
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            Request r;
            r.path = req.path;
            r.authorization = req.get_header_value("Authorization");
            if (req.has_file("model")) r.model = req.get_file_value("model").content;
            if (req.has_file("file")) {
                const auto f = req.get_file_value("file");
                r.file = f.content;
                r.file_name = f.filename;
                r.file_type = f.content_type;
            }
            res.status = status_;
            res.set_content(body_, "application/json");
            {
                std::lock_guard lock(mu_);
                seen_.push_back(std::move(r));
            }
            cv_.notify_all();
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeTranscriber() {
        server_.stop();
        thread_.join();
    }

    // The endpoint as a user writes it in the settings.
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

    // Waits a bounded while for `n` requests; gives all that arrived.
    std::vector<Request> wait_for(std::size_t n, std::chrono::seconds limit) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, limit, [&] { return seen_.size() >= n; });
        return seen_;
    }

private:
    const int status_;
    const std::string body_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Request> seen_;
};

}  // namespace testing_support
