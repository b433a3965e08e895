#include "util/secret_mask.h"

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "util/text.h"

namespace util {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of `n` hex digits at `at`, or -1.
long hex_at(std::string_view s, std::size_t at, std::size_t n) {
    if (at > s.size() || s.size() - at < n) return -1;
    long v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int d = hex_digit(s[at + i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The byte that a JSON escape "\x" stands for, for the escapes that are not "\u".
std::optional<char> short_escape(char x) {
    switch (x) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return std::nullopt;
    }
}

struct CodePoint {
    std::uint32_t value;
    std::size_t length;
};

// The character that starts at `at`, when a well-formed UTF-8 sequence starts there.
std::optional<CodePoint> code_point_at(std::string_view s, std::size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || s.size() - at < len) return std::nullopt;
    std::uint32_t cp = len == 1 ? b : b & (0x7Fu >> len);
    for (std::size_t i = 1; i < len; ++i) {
        const auto c = static_cast<unsigned char>(s[at + i]);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (c & 0x3F);
    }
    return CodePoint{cp, len};
}

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Finds where an occurrence of the secret that starts at a given place of the text ends. A
// state is how much of the secret is matched (k bytes) and where the text is (p); a byte of
// the secret may be written in several forms, and "%" or "\" in the secret can be read either
// as itself or as the start of an escape, so the search may branch.
class Matcher {
public:
    Matcher(std::string_view text, std::string_view secret) : text_(text), secret_(secret) {}

    // The end of the occurrence that starts at `start`, or kNone.
    std::size_t match_at(std::size_t start) {
        stack_.assign(1, {0, start});
        seen_.clear();
        bool branched = false;
        while (!stack_.empty()) {
            const State s = stack_.back();
            stack_.pop_back();
            if (s.k == secret_.size()) return s.p;
            if (s.p == text_.size()) {
                if (s.k >= kMaskEverywhereBytes) return s.p;  // the text ends inside the secret
                continue;
            }
            next_.clear();
            steps(s, next_);
            // Until a state has two ways on, every path is the only one: nothing to remember.
            branched = branched || next_.size() > 1;
            for (const State& n : next_)
                if (!branched || seen_.insert(n.k * (text_.size() + 1) + n.p).second) stack_.push_back(n);
        }
        return kNone;
    }

private:
    struct State {
        std::size_t k, p;
    };

    void steps(State s, std::vector<State>& out) const {
        const char c = text_[s.p];
        const char want = secret_[s.k];
        if (c == want) out.push_back({s.k + 1, s.p + 1});
        if (c == '+' && want == ' ') out.push_back({s.k + 1, s.p + 1});
        if (c == '%' && hex_at(text_, s.p + 1, 2) == static_cast<unsigned char>(want)) out.push_back({s.k + 1, s.p + 3});
        if (c != '\\' || s.p + 1 == text_.size()) return;
        if (text_[s.p + 1] != 'u') {
            if (short_escape(text_[s.p + 1]) == want) out.push_back({s.k + 1, s.p + 2});
            return;
        }
        const auto cp = code_point_at(secret_, s.k);
        if (!cp) return;
        const long unit = hex_at(text_, s.p + 2, 4);
        if (cp->value < 0x10000) {
            if (unit == static_cast<long>(cp->value)) out.push_back({s.k + cp->length, s.p + 6});
            return;
        }
        const std::uint32_t v = cp->value - 0x10000;
        if (unit == static_cast<long>(0xD800 + (v >> 10)) && s.p + 8 <= text_.size() && text_[s.p + 6] == '\\' &&
            text_[s.p + 7] == 'u' && hex_at(text_, s.p + 8, 4) == static_cast<long>(0xDC00 + (v & 0x3FF)))
            out.push_back({s.k + cp->length, s.p + 12});
    }

    std::string_view text_, secret_;
    std::vector<State> stack_, next_;
    std::unordered_set<std::size_t> seen_;
};

}  // namespace

std::string mask_secret(std::string_view text, std::string_view secret, std::size_t max_chars) {
    secret = trim(secret);
    const bool everywhere = secret.size() >= kMaskEverywhereBytes;
    Matcher matcher(text, secret);
    std::string out;
    std::size_t chars = 0;
    for (std::size_t p = 0; p < text.size();) {
        const char c = text[p];
        const bool starts_char = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (starts_char && chars > max_chars) break;
        if (!secret.empty() && (c == secret.front() || c == '%' || c == '\\')) {
            const std::size_t end = matcher.match_at(p);
            if (end != kNone && (everywhere || ((p == 0 || !ascii_alnum(text[p - 1])) &&
                                                (end == text.size() || !ascii_alnum(text[end]))))) {
                out += kMaskedSecret;
                chars += char_count(kMaskedSecret);
                p = end;
                continue;
            }
        }
        out += c;
        if (starts_char) ++chars;
        ++p;
    }
    return out;
}

}  // namespace util
