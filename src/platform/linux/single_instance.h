#pragma once
// One running copy per desktop session. The first launch owns the session-bus name of the
// application identifier and answers org.freedesktop.Application.Activate; a later launch asks
// that copy to show its window instead of starting a second one. No GLib header here.
#include <functional>
#include <memory>
#include <string>

namespace platform {

class SingleInstance {
public:
    enum class Role {
        First,      // this process owns the name: start
        Handed,     // a running copy was asked to show its window: end with status 0
        Unchecked,  // no session bus, or the bus would not answer: start, unchecked
        NoAnswer,   // a running copy owns the name but did not answer
    };

    // Asks the session bus; blocks for at most the bus's call time limit.
    static std::unique_ptr<SingleInstance> claim(const std::string& app_id);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }
    // Why the role is Unchecked or NoAnswer.
    const std::string& detail() const { return detail_; }
    // First: what a later launch's request does, on the main loop, given that launch's
    // startup-notification id (possibly empty). Requests before it is set are answered and
    // otherwise dropped: the window shows at start anyway.
    void on_activate(std::function<void(const std::string& startup_id)> fn);

    struct Served;

private:
    SingleInstance() = default;
    Role role_ = Role::Unchecked;
    std::string detail_;
    std::shared_ptr<Served> served_;
};

}  // namespace platform
