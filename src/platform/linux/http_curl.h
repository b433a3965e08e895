#pragma once
// The HTTP client on libcurl: a new easy handle for every request.
#include <memory>

#include "platform/http.h"

namespace platform {

std::unique_ptr<Http> make_curl_http();

}  // namespace platform
