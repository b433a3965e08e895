#pragma once
// Opening a link from the page in the user's default application. Only web, mail and phone
// addresses; the backend hands the address to the desktop, never through a shell.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Accepts http://…, https://…, mailto:… and tel:… (scheme in any letter case); refuses every
// other scheme, a missing scheme and control characters, with a text that says why.
std::expected<void, std::string> check_link_url(std::string_view url);

using LinkDone = std::function<void(std::expected<void, std::string>)>;
// Opens an address; the outcome goes to `done` on the main thread.
using LinkOpener = std::function<void(const std::string& url, LinkDone done)>;

}  // namespace platform
