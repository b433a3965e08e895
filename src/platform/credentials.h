#pragma once
// The system credential store: one text of the application's own (the provider token).
#include <expected>
#include <optional>
#include <string>

namespace platform {

class Credentials {
public:
    virtual ~Credentials() = default;
    // nullopt: no item stored. An error: the store could not be read.
    virtual std::expected<std::optional<std::string>, std::string> read() = 0;
    virtual std::expected<void, std::string> store(const std::string& secret) = 0;
    virtual std::expected<void, std::string> remove() = 0;
};

}  // namespace platform
