#pragma once
// The system credential store: the provider token, one item per address it is sent to, so a
// token can only ever be read back for the address it was saved with.
#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace platform {

struct CredentialsError {
    enum class Kind {
        Unavailable,  // no credential store on the session bus
        NotAnswering, // no answer within the limit (say, an unlock prompt left open), now or before
        Failed,       // the store answered with an error
    };
    Kind kind = Kind::Failed;
    // The store's own words, for the log and for a Failed text; never the secret.
    std::string detail;
};

class Credentials {
public:
    virtual ~Credentials() = default;
    // nullopt: no item stored for the address. An error: the store could not be read.
    virtual std::expected<std::optional<std::string>, CredentialsError> read(const std::string& address) = 0;
    virtual std::expected<void, CredentialsError> store(const std::string& address, const std::string& secret) = 0;
    virtual std::expected<void, CredentialsError> remove(const std::string& address) = 0;
    // What `read` would answer for the address, when that is known without asking the store;
    // never waits.
    virtual std::optional<std::optional<std::string>> cached(const std::string&) { return std::nullopt; }
    // The longest any call waits for the store: a D-Bus reply and an unlock prompt alike.
    virtual std::chrono::milliseconds limit() const = 0;
};

// One limit for a whole command: while it lives, the store's calls made on this thread wait no
// longer than its deadline, however many the command makes.
class CredentialsBudget {
public:
    explicit CredentialsBudget(std::chrono::milliseconds limit);
    ~CredentialsBudget();
    CredentialsBudget(const CredentialsBudget&) = delete;
    CredentialsBudget& operator=(const CredentialsBudget&) = delete;
    // The deadline of the innermost budget on this thread, if any.
    static std::optional<std::chrono::steady_clock::time_point> deadline();

private:
    std::optional<std::chrono::steady_clock::time_point> outer_;
};

}  // namespace platform
