#pragma once
// The provider token in the Secret Service (libsecret): items of the schema "com.wendrix.app",
// one per address. Every call runs on a thread of its own that only waits for D-Bus, and no
// caller waits longer than the limit (see platform/credentials_turns.h).
#include <chrono>
#include <memory>

#include "platform/credentials.h"

namespace platform {

// Long enough for a person to notice the unlock prompt and type the password; the D-Bus calls
// get the same limit, so every wait on the store ends alike.
inline constexpr std::chrono::milliseconds kCredentialsCallLimit = std::chrono::seconds(90);

std::unique_ptr<Credentials> make_libsecret_credentials(
    std::chrono::milliseconds call_limit = kCredentialsCallLimit);

}  // namespace platform
