#include "util/json_limits.h"

#include <memory>
#include <utility>
#include <vector>

namespace util {
namespace {

using nlohmann::json;

// Collects the parser's description of the first syntax error; builds nothing.
struct ErrorOnlySax : BuildNothingSax {
    std::string message;
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        message = ex.what();
        return false;
    }
};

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
    return std::unexpected(sax.message.empty() ? std::string("not valid JSON") : sax.message);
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
