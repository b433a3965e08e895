#pragma once
// How a request of the window for a page file is answered: from a lookup table of our own,
// never from disk.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct Asset {
    std::vector<unsigned char> bytes;
    std::string mime_type;  // e.g. "text/html; charset=utf-8"; empty: from the file name
};

// Sent with every HTML answer. Text from outside (recognised speech, server replies, device
// names) reaches the page; should any of it ever become markup, it still runs no script and
// loads nothing from elsewhere, so it cannot reach the bridge. Inline styles stay allowed:
// the page framework sets some.
inline constexpr std::string_view kPageContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// Headers to send with an answer beyond its content type: the policy above for HTML.
std::vector<std::pair<std::string, std::string>> response_headers(const Asset& asset);

// Looks up one key ("/index.html"): exact match, nothing else.
using AssetLookup = std::function<std::optional<Asset>(std::string_view key)>;

// Percent-decodes a request path; invalid UTF-8 becomes U+FFFD, a malformed escape stays as is.
std::string percent_decode_path(std::string_view path);

// The keys to try for a request path (as WebKit hands it, still percent-encoded), in order:
// the path, the path + ".html", the path + "/index.html", "/index.html".
std::vector<std::string> asset_candidates(std::string_view raw_path);

// The first candidate the lookup finds, its content type filled in from the key when the
// table gives none; nothing only when even "/index.html" is missing.
std::optional<Asset> resolve_asset(std::string_view raw_path, const AssetLookup& lookup);

// Content type from the file name's extension; "application/octet-stream" when unknown.
std::string mime_type_for(std::string_view key);

// Until the page is embedded: a one-line page under "/index.html" and nothing else.
AssetLookup placeholder_assets();

}  // namespace platform
