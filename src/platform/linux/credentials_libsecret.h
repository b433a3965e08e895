#pragma once
// The provider token in the Secret Service (libsecret), one item of the schema
// "com.wendrix.app". Calls are D-Bus calls that may wait on an unlock prompt: never call them on
// the main thread. Each call gives up after its time limit.
#include <chrono>
#include <memory>

#include "platform/credentials.h"

namespace platform {

// Long enough for a person to notice the unlock prompt and type the password; short enough
// that a prompt nobody answers (autologin) or a service that never replies ends the save.
inline constexpr std::chrono::milliseconds kCredentialsCallLimit = std::chrono::seconds(90);

std::unique_ptr<Credentials> make_libsecret_credentials(
    std::chrono::milliseconds call_limit = kCredentialsCallLimit);

}  // namespace platform
