#pragma once
// The part of the WHATWG URL standard that endpoint checks need: parsing an absolute URL
// (no base) and serialising it, plus the application/x-www-form-urlencoded byte encoding.
//
// Not covered: the IDNA mapping of non-ASCII host names. Such a host is kept in UTF-8 with
// its ASCII letters lower-cased; the HTTP client converts it when it resolves the name.
// Labels that start with "xn--" are not checked as Punycode.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace url {

struct Url {
    std::string scheme;  // lower-case, without ":"
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialised: domain, IPv4, "[IPv6]" or opaque host
    std::optional<std::uint16_t> port;  // absent when it is the scheme's default
    std::string path;                   // serialised path (opaque or "/"-joined segments)
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    bool special() const;
    // The whole serialised URL.
    std::string href() const;
    // The URL as sent to a server: everything but the fragment.
    std::string href_without_fragment() const;
};

// Parses `input` as an absolute URL; the error names the rule it broke.
std::expected<Url, std::string> parse_absolute(std::string_view input);

// application/x-www-form-urlencoded bytes: ASCII alphanumerics and "*-._" stay, a space
// becomes "+", every other byte "%XX".
std::string form_encode(std::string_view bytes);

}  // namespace url
