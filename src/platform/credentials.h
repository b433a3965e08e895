#pragma once
// The system credential store: one text of the application's own (the provider token).
#include <expected>
#include <optional>
#include <string>

namespace platform {

struct CredentialsError {
    enum class Kind {
        Unavailable,  // no credential store on the session bus
        TimedOut,     // no answer within the call's time limit (say, an unlock prompt left open)
        Failed,       // the store answered with an error
    };
    Kind kind = Kind::Failed;
    // The store's own words, for the log and for a Failed text; never the secret.
    std::string detail;
};

class Credentials {
public:
    virtual ~Credentials() = default;
    // nullopt: no item stored. An error: the store could not be read.
    virtual std::expected<std::optional<std::string>, CredentialsError> read() = 0;
    virtual std::expected<void, CredentialsError> store(const std::string& secret) = 0;
    virtual std::expected<void, CredentialsError> remove() = 0;
    // What `read` would answer, when that is known without asking the store (nothing is
    // known before the first read); never waits.
    virtual std::optional<std::optional<std::string>> cached() { return std::nullopt; }
};

}  // namespace platform
