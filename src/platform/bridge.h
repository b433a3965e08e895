#pragma once
// A call from the page and its answer. Every call is answered exactly once, from any thread.
// Replies keep their key order (ordered_json): record order is part of what the page gets.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

class Reply {
public:
    virtual ~Reply() = default;
    virtual void resolve(const nlohmann::ordered_json& value) = 0;
    virtual void reject(const std::string& message) = 0;
};

// Guards a Reply so only the first answer goes through.
class Answer {
public:
    explicit Answer(std::shared_ptr<Reply> reply) : reply_(std::move(reply)) {}
    void resolve(const nlohmann::ordered_json& value) {
        if (!done_.exchange(true)) reply_->resolve(value);
    }
    void reject(const std::string& message) {
        if (!done_.exchange(true)) reply_->reject(message);
    }
    bool answered() const { return done_.load(); }

private:
    std::shared_ptr<Reply> reply_;
    std::atomic<bool> done_{false};
};

struct Call {
    std::string name;
    nlohmann::json args;  // a JSON object of named arguments
    std::shared_ptr<Answer> answer;
};

// The application's command handler: true when it took the call (and will answer it).
using CommandHandler = std::function<bool(const Call&)>;

}  // namespace platform
