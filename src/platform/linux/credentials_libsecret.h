#pragma once
// The provider token in the Secret Service (libsecret), one item of the schema
// "com.wendrix.app". Calls are synchronous D-Bus calls that may wait on an unlock prompt:
// never call them on the main thread.
#include <memory>

#include "platform/credentials.h"

namespace platform {

std::unique_ptr<Credentials> make_libsecret_credentials();

}  // namespace platform
