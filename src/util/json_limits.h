#pragma once
// One nesting limit for every JSON text the system reads, and writing that stops at a size.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace util {

// Levels of arrays and objects that a JSON text read by this system may nest: far above any
// record it keeps or any reply it expects. Copying, comparing and writing a value recurse once
// per level, so deeper text is refused before it is parsed.
inline constexpr std::size_t kMaxJsonDepth = 64;

inline constexpr std::string_view kTooDeepText = "nested deeper than 64 levels";

// Whether the text nests arrays and objects deeper than `limit`: a scan of the bytes that
// neither parses nor recurses. Brackets inside strings do not count.
bool json_too_deep(std::string_view text, std::size_t limit = kMaxJsonDepth);

// The value of a JSON text nested no deeper than kMaxJsonDepth, or why there is none:
// kTooDeepText, or where the first syntax error stands and its kind ("syntax error at line 1,
// column 67: invalid string: missing closing quote"). The error never quotes the text, so it
// may be logged whatever the text holds.
std::expected<nlohmann::json, std::string> parse_json(std::string_view text);

// Levels of arrays and objects in a value (a scalar has 0), counted without recursion.
std::size_t json_depth(const nlohmann::json& value);

// The value as `dump(indent)` writes it (invalid UTF-8 replaced), or nothing when that text
// would be longer than `max_bytes`: writing stops there instead of building the rest.
std::optional<std::string> dump_json_within(const nlohmann::json& value, int indent, std::size_t max_bytes);

// A SAX walk that builds nothing and stops at the first syntax error: walkers of a text that
// must not be built override what they look at.
struct BuildNothingSax : nlohmann::json_sax<nlohmann::json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace util
