#pragma once
// The credential store's calls taken one at a time, each caller waiting at most the limit.
// A call is never cancelled: cancelling one that waits on gnome-keyring's unlock prompt makes
// the daemon abort, and a cancelled libsecret call may never end. A caller that stops waiting
// leaves its call to end on its own; a write that lands after its caller was told it failed
// is undone, so what a command reported is what the store holds. Until the store answers
// again, later callers are told at once that it is not answering.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>

#include "platform/credentials.h"

namespace platform {

struct CredentialsCall {
    enum class Op { Read, Store, Remove };
    Op op = Op::Read;
    std::string address;
    std::string secret;  // Store only
};

// The start of the detail text of a call's failure.
const char* credentials_failure_prefix(CredentialsCall::Op op);

// A read's item, or nothing for the writes; an error as the store gave it.
using CredentialsOutcome = std::expected<std::optional<std::string>, CredentialsError>;

// Starts one call; `done` is called once when it ends, on any thread, or never.
using StartCredentialsCall =
    std::function<void(const CredentialsCall&, std::function<void(CredentialsOutcome)> done)>;

class CredentialsTurns final : public Credentials {
public:
    CredentialsTurns(std::chrono::milliseconds limit, StartCredentialsCall start);

    std::expected<std::optional<std::string>, CredentialsError> read(const std::string& address) override;
    std::expected<void, CredentialsError> store(const std::string& address, const std::string& secret) override;
    std::expected<void, CredentialsError> remove(const std::string& address) override;
    std::optional<std::optional<std::string>> cached(const std::string& address) override;
    std::chrono::milliseconds limit() const override { return limit_; }

private:
    struct Core;
    CredentialsOutcome run(CredentialsCall call);

    const std::chrono::milliseconds limit_;
    // Shared with the calls in flight, which may end after this object is gone.
    std::shared_ptr<Core> core_;
};

}  // namespace platform
