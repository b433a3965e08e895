/*
 * Judges by text alone whether an address may be opened: what stands before the first colon must
 * form a scheme, and only four schemes pass. The caller gets either success or a message it can
 * show. The control character test runs before any message quotes the address, so the quoted text
 * holds no line breaks or escape bytes.
 */
#include "platform/opener.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

namespace platform {
namespace {

bool valid_scheme(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

}  // namespace

std::expected<void, std::string> check_link_url(std::string_view url) {
    if (url.empty()) return std::unexpected("cannot open an empty address");
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f)
            return std::unexpected("cannot open an address with control characters");
    // The first colon ends the scheme, so `localhost:80` is refused for its scheme `localhost`,
    // while `example.com/a` has no colon and so no scheme.
    auto colon = url.find(':');
    if (colon == std::string_view::npos || !valid_scheme(url.substr(0, colon)))
        return std::unexpected(fmt::format("cannot open `{}`: the address has no scheme", url));
    auto scheme = util::ascii_lower(url.substr(0, colon));
    auto rest = url.substr(colon + 1);
    if (scheme == "mailto" || scheme == "tel") return {};
    if ((scheme == "http" || scheme == "https") && rest.starts_with("//")) return {};
    if (scheme == "http" || scheme == "https")
        return std::unexpected(fmt::format("cannot open `{}`: not a web address", url));
    return std::unexpected(fmt::format(
        "cannot open `{}`: the scheme `{}` is not allowed (only http, https, mailto and tel)", url,
        scheme));
}

}  // namespace platform
