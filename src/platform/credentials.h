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
    // What `read` would answer, when that is known without asking the store (nothing is
    // known before the first read); never waits.
    virtual std::optional<std::optional<std::string>> cached() { return std::nullopt; }
};

}  // namespace platform
