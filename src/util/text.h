#pragma once
// Text helpers: Unicode white space, case and character and word counts.
#include <cstddef>
#include <string>
#include <string_view>

namespace util {

// Without Unicode white space (the White_Space property) at either end.
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
// A–Z to a–z; every other byte unchanged.
std::string ascii_lower(std::string_view text);
// Equal when A–Z and a–z are taken as the same.
bool iequals_ascii(std::string_view a, std::string_view b);
// Number of Unicode scalar values in valid UTF-8.
std::size_t char_count(std::string_view utf8);
// The first `n` code points (counted as char_count counts them).
std::string_view head(std::string_view utf8, std::size_t n);
// Number of maximal runs of characters that are not Unicode white space.
std::size_t word_count(std::string_view utf8);
// Full Unicode upper-casing (language-neutral rules: "ß" becomes "SS").
std::string upper(std::string_view utf8);
// The words between runs of Unicode white space, joined by single spaces.
std::string collapse_space(std::string_view utf8);

}  // namespace util
