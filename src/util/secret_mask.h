#pragma once
// Masking a credential in a text that came from elsewhere (a service that echoes the request
// it got), before the text is shown, logged or notified.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace util {

// What stands in the text where the credential stood.
inline constexpr std::string_view kMaskedSecret = "\u2022\u2022\u2022";

// Shorter credentials (after trimming) are masked only where they stand alone, so that a
// token of one or two letters does not blank those letters in every word.
inline constexpr std::size_t kMaskEverywhereBytes = 4;

// `text` with every occurrence of `secret` (trimmed of white space at both ends: servers drop
// it from header values they echo) replaced by kMaskedSecret. An occurrence may be written in
// any mix of the forms a server would echo it in: as it is, URL-encoded ("%2F" or "%2f" for a
// byte, "+" for a space) or JSON-escaped ("\/", "\"", "\\", "\n" and the like, "\u00e9", a
// surrogate pair for a character past U+FFFF, hex digits in either case).
//
// A secret of kMaskEverywhereBytes or more is masked wherever it appears, and so is the start
// of it (that many bytes or more) when the text ends inside it: a server that cut its own echo.
// A shorter one is masked only where neither neighbour is an ASCII letter or digit; an empty
// one masks nothing.
//
// Stops once the result holds more than `max_chars` characters (code points): the rest of the
// text is then left out, for a caller that cuts the result to that length.
std::string mask_secret(std::string_view text, std::string_view secret,
                        std::size_t max_chars = std::numeric_limits<std::size_t>::max());

}  // namespace util
