#include "util/json_limits.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace util {
namespace {

using nlohmann::json;

// Where the first syntax error stands and what kind it is; builds nothing. The parser's own
// message is not kept whole: it quotes the text read last, which may be a secret or megabytes.
struct ErrorOnlySax : BuildNothingSax {
    std::optional<std::size_t> byte;
    int id = 0;
    std::string detail;
    bool parse_error(std::size_t position, const std::string& last_read,
                     const nlohmann::detail::exception& ex) override {
        byte = position;
        id = ex.id;
        detail = error_detail(ex.what(), last_read);
        return false;
    }

    // The part of the parser's message after "syntax error while parsing …" with the quoted
    // text cut out. What stays is built from fixed phrases only: the scanner's complaint
    // ("invalid string: missing closing quote") or the tokens involved ("unexpected '}'").
    static std::string error_detail(std::string_view what, std::string_view last_read) {
        constexpr std::string_view kLead = " - ";
        constexpr std::string_view kQuote = "; last read: '";
        const auto lead = what.find(kLead);
        if (lead == std::string_view::npos) return {};
        std::string_view rest = what.substr(lead + kLead.size());
        const auto quote = rest.find(kQuote);
        if (quote == std::string_view::npos) return std::string(rest);
        std::string out(rest.substr(0, quote));
        // After the quoted text (whose length we know) may come "; expected …".
        const std::size_t after = quote + kQuote.size() + last_read.size() + 1;
        if (after <= rest.size()) out += rest.substr(after);
        return out;
    }
};

// "syntax error at line 3, column 7: invalid literal": the place counted as the parser
// counts it (lines from 1, columns in bytes from the line's start), then the kind.
std::string describe_error(std::string_view text, const ErrorOnlySax& sax) {
    if (!sax.byte) return "not valid JSON";
    // The position is that of the last byte read, one past the end when the text ran out.
    const std::size_t read = std::min(*sax.byte, text.size());
    const std::string_view consumed = text.substr(0, read);
    const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(consumed, '\n'));
    const auto newline = consumed.rfind('\n');
    const std::size_t column = *sax.byte - (newline == std::string_view::npos ? 0 : newline + 1);
    std::string out = sax.id == 101 ? "syntax error" : "parse error";
    out += " at line " + std::to_string(line) + ", column " + std::to_string(column);
    if (!sax.detail.empty()) out += ": " + sax.detail;
    return out;
}

// Appends up to a size; past it, throws to stop the writer at once.
struct Full {};
class CappedOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    CappedOutput(std::string& out, std::size_t max) : out_(out), max_(max) {}
    void write_character(char c) override { write_characters(&c, 1); }
    void write_characters(const char* s, std::size_t n) override {
        if (n > max_ - out_.size()) throw Full{};
        out_.append(s, n);
    }

private:
    std::string& out_;
    std::size_t max_;
};

}  // namespace

bool json_too_deep(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

std::expected<json, std::string> parse_json(std::string_view text) {
    if (json_too_deep(text)) return std::unexpected(std::string(kTooDeepText));
    json value = json::parse(text, nullptr, false);
    if (!value.is_discarded()) return value;
    ErrorOnlySax sax;
    json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true);
    return std::unexpected(describe_error(text, sax));
}

std::size_t json_depth(const json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const json*, std::size_t>> todo{{&value, 0}};
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        if (!node->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *node) todo.emplace_back(&child, depth + 1);
    }
    return deepest;
}

std::optional<std::string> dump_json_within(const json& value, int indent, std::size_t max_bytes) {
    std::string out;
    nlohmann::detail::serializer<json> writer(std::make_shared<CappedOutput>(out, max_bytes), ' ',
                                              json::error_handler_t::replace);
    try {
        if (indent >= 0) writer.dump(value, true, false, static_cast<unsigned>(indent));
        else writer.dump(value, false, false, 0);
    } catch (const Full&) {
        return std::nullopt;
    }
    return out;
}

}  // namespace util
