#pragma once
// A keyboard service that records what it was asked to type and can be told to fail.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace testing_support {

class FakeKeyboardService final : public platform::KeyboardService {
public:
    std::expected<std::unique_ptr<platform::Keyboard>, std::string> create() override {
        std::lock_guard lock(mu);
        ++created;
        if (create_error) return std::unexpected(*create_error);
        return std::make_unique<Session>(*this);
    }

    std::mutex mu;
    int created = 0;
    std::vector<std::string> typed;
    std::optional<std::string> create_error, type_error;
    // With type_error: how many code points of the text went out before it.
    std::size_t typed_before_error = 0;

private:
    struct Session final : platform::Keyboard {
        explicit Session(FakeKeyboardService& s) : service(s) {}
        std::expected<void, platform::TypeError> type(std::string_view utf8) override {
            std::lock_guard lock(service.mu);
            if (service.type_error)
                return std::unexpected(platform::TypeError{*service.type_error, service.typed_before_error});
            service.typed.emplace_back(utf8);
            return {};
        }
        FakeKeyboardService& service;
    };
};

}  // namespace testing_support
