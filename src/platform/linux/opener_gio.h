#pragma once
#include <string>

#include "platform/opener.h"

namespace platform {

// Main thread. Checks the address, then hands it to the default handler for its scheme.
void open_link(const std::string& url, LinkDone done);

}  // namespace platform
