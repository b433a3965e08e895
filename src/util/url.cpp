/*
 * Turns the text of an absolute URL into normalised parts and writes those parts back as text.
 * parse_absolute cleans the input and splits off the scheme, then a Parser walks the rest once
 * from left to right, each stage moving a shared position on and handing over to the next:
 * authority, path, query, fragment. Hosts take a path of their own, which ends in an IPv6 address,
 * an IPv4 address or a name. The first error ends the parse, and the half-filled result is
 * dropped.
 */
#include "util/url.h"

#include <algorithm>
#include <array>
#include <vector>

namespace url {
namespace {


bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller has checked the digit with is_hex; any other character would give a meaningless
// number.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Percent-encode sets, nested as the standard defines them.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Control bytes, DEL and everything past ASCII are encoded in every set; the lists add the
// printable characters. "%" is in none of them, so an escape already in the input is kept and not
// encoded twice.
bool in_set(unsigned char b, Set set) {
    if (b < 0x20 || b > 0x7E) return true;
    auto any = [b](std::string_view chars) { return chars.find(static_cast<char>(b)) != std::string_view::npos; };
    switch (set) {
        case Set::C0: return false;
        case Set::Fragment: return any(" \"<>`");
        case Set::Query: return any(" \"#<>");
        case Set::SpecialQuery: return any(" \"#<>'");
        case Set::Path: return any(" \"#<>?`{}");
        case Set::Userinfo: return any(" \"#<>?`{}/:;=@[\\]^|");
    }
    return false;
}

void append_encoded(std::string& out, char c, Set set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Unsigned before the shift: a plain char may be negative, and so would be the index into
    // kHex. The byte E9 gives indexes 14 and 9, written "%E9".
    auto b = static_cast<unsigned char>(c);
    if (in_set(b, set)) {
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 15];
    } else {
        out += c;
    }
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // A "%" without two hex digits after it is copied as it stands. Decoding goes over the
        // text once, so "%2541" becomes "%41" and not "A".
        if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        int len;
        std::uint32_t cp;
        if (b < 0x80) { ++i; continue; }
        // Lead bytes C0 and C1 could only start overlong forms, and those past F4 only values
        // beyond U+10FFFF, so both are refused here.
        if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; }
        else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; }
        else return false;
        if (i + len > s.size()) return false;
        for (int k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The lead byte alone does not rule out every bad value: E0 80 80 decodes to 0, an
        // overlong form, and ED A0 80 to the surrogate D800.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

bool forbidden_host(char c) {
    // The length is given because the list starts with a NUL, which would otherwise end it at
    // once.
    return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos;
}
bool forbidden_domain(char c) {
    auto b = static_cast<unsigned char>(c);
    return forbidden_host(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Gives at least one part, even for an empty text, so callers may use back() unchecked. A
// separator at the end gives an empty last part: "a." becomes "a" and "".
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

// --- IPv4 -------------------------------------------------------------------------------

constexpr std::uint64_t kNumberCap = std::uint64_t{1} << 40;  // past any valid part

// Reads one part as decimal, as octal after "0" or as hexadecimal after "0x": "0x7f" and "0177"
// both give 127. A digit outside the radix, as in "08", gives nothing.
std::optional<std::uint64_t> ipv4_number(std::string_view in) {
    if (in.empty()) return std::nullopt;
    int radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    // Only a bare "0x" gets here, and it counts as zero.
    if (in.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : in) {
        int d;
        if (radix == 16 && is_hex(c)) d = hex_value(c);
        else if (radix == 10 && is_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        else return std::nullopt;
        // Clamping at each digit keeps a long run of digits from wrapping round to a small, valid
        // number. The cap lies above the largest limit in parse_ipv4 (2^32), so a clamped part is
        // still refused there.
        v = std::min<std::uint64_t>(v * radix + d, kNumberCap);
    }
    return v;
}

// Decides whether a host must be an IPv4 address. Only the last part counts, after dropping one
// trailing dot, so "a.1" is sent to parse_ipv4 and fails there instead of passing as a name.
bool ends_in_number(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    auto last = parts.back();
    // Tested apart from ipv4_number, which rejects "08": such a host still has to go to parse_ipv4
    // and be refused.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected("IPv4 address with too many parts");
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::unexpected("IPv4 address with a part that is not a number");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::unexpected("IPv4 part out of range");
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::unexpected("IPv4 part out of range");
    std::uint64_t v = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
    return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
           std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// --- IPv6 -------------------------------------------------------------------------------

std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
    const auto bad = std::unexpected(std::string("invalid IPv6 address"));
    // All pieces start at zero, so those that "::" stands for need no writing. `piece` is the next
    // one to fill, and `compress` the index just after "::", or -1 without one.
    std::array<std::uint16_t, 8> a{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
    auto eof = [&] { return p >= in.size(); };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return bad;
        p += 2;
        // Counting up first leaves one zero piece behind, since "::" stands for at least one.
        compress = ++piece;
    }
    while (!eof()) {
        if (piece == 8) return bad;
        if (at(p) == ':') {
            if (compress != -1) return bad;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && !eof() && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (!eof() && at(p) == '.') {
            if (length == 0) return bad;
            // The digits just read as hexadecimal were the first decimal part of an IPv4 tail, so
            // the position goes back to read them again. The tail fills two pieces, hence at most
            // six before it.
            p -= length;
            if (piece > 6) return bad;
            int seen = 0;
            while (!eof()) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) ++p;
                    else return bad;
                }
                if (eof() || !is_digit(at(p))) return bad;
                while (!eof() && is_digit(at(p))) {
                    int n = at(p) - '0';
                    if (v4 == -1) v4 = n;
                    else if (v4 == 0) return bad;
                    else v4 = v4 * 10 + n;
                    if (v4 > 255) return bad;
                    ++p;
                }
                // Two decimal parts share a piece: 1 and 2 give 0x0102. The piece is left after
                // the second and the fourth part.
                a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return bad;
            break;
        } else if (!eof() && at(p) == ':') {
            ++p;
            // One colon at the very end is an error; in "1::" the second colon is still unread
            // here, so that passes.
            if (eof()) return bad;
        } else if (!eof()) {
            return bad;
        }
        a[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        // The pieces read after "::" move to the end, last one first. In "1::2" they stand as 1,
        // 0, 2 with `compress` 2 and `piece` 3, so one swap puts the 2 in the last place and zeros
        // fill the middle.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[piece], a[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return bad;
    }

    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) { ++i; continue; }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        // Since best_len starts at 1, a lone zero piece is not shortened; the strict comparison
        // lets the first of two equal runs win.
        if (j - i > best_len) { best = i; best_len = j - i; }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (best == i) {
            // Past the first piece, the one before has already written a colon, so one more makes
            // "::".
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string h;
        unsigned v = a[i];
        do { h.insert(h.begin(), kHex[v & 15]); v >>= 4; } while (v);
        out += h;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// --- host -------------------------------------------------------------------------------

std::expected<std::string, std::string> parse_host(std::string_view in, bool special) {
    // Brackets mean IPv6 whatever the scheme, and the result keeps them, so its colons cannot be
    // taken for the one before a port.
    if (!in.empty() && in.front() == '[') {
        if (in.back() != ']' || in.size() < 2) return std::unexpected("unclosed IPv6 address");
        return parse_ipv6(in.substr(1, in.size() - 2));
    }
    // Outside the special schemes a host is not interpreted: case and escapes stay, and no number
    // is read as an address.
    if (!special) {
        std::string out;
        for (char c : in) {
            if (forbidden_host(c)) return std::unexpected("forbidden character in host");
            append_encoded(out, c, Set::C0);
        }
        return out;
    }
    std::string domain = percent_decode(in);
    if (!valid_utf8(domain)) return std::unexpected("host is not UTF-8");
    for (char& c : domain) c = lower(c);
    if (domain.empty()) return std::unexpected("empty host");
    for (char c : domain)
        if (forbidden_domain(c)) return std::unexpected("forbidden character in host");
    if (ends_in_number(domain)) return parse_ipv4(domain);
    return domain;
}

// --- the parser -------------------------------------------------------------------------

bool windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}
bool double_dot(std::string_view s) {
    if (s.size() == 2) return s == "..";
    // Only the left side is lowered, so the patterns must be in lower case.
    auto eq = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == y; });
    };
    return eq(s, ".%2e") || eq(s, "%2e.") || eq(s, "%2e%2e");
}

// Serves one parse: it owns the cleaned text and writes into a Url that the caller keeps alive and
// whose scheme is already filled in, in lower case. Every stage starts at p_ and leaves it at the
// first character it did not use.
class Parser {
public:
    Parser(std::string input, Url& url) : s_(std::move(input)), u_(url) {}

    std::expected<void, std::string> run(std::size_t after_scheme) {
        p_ = after_scheme;
        special_ = special_scheme(u_.scheme);
        if (u_.scheme == "file") return file();
        if (special_) {
            while (slash(at(p_))) ++p_;
            return authority_then_path();
        }
        if (at(p_) == '/' && at(p_ + 1) == '/') {
            p_ += 2;
            return authority_then_path();
        }
        // One slash means a path without a host; without any slash the rest is opaque and is not
        // split into segments.
        if (at(p_) == '/') {
            ++p_;
            return path();
        }
        return opaque_path();
    }

private:
    // Past the end this gives NUL, which the text may also contain, so eof() is what tells the two
    // apart.
    char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
    bool eof(std::size_t i) const { return i >= s_.size(); }
    bool slash(char c) const { return c == '/' || (special_ && c == '\\'); }
    bool ends_authority(std::size_t i) const {
        return eof(i) || slash(at(i)) || at(i) == '?' || at(i) == '#';
    }

    std::expected<void, std::string> authority_then_path() {
        std::size_t end = p_;
        while (!ends_authority(end)) ++end;
        std::string_view auth(s_.data() + p_, end - p_);
        // The last "@" ends the credentials: in "a@b@host" the user is "a@b", stored as "a%40b".
        // Only the first colon splits off the password; later ones are part of it and get encoded.
        auto at_sign = auth.rfind('@');
        if (at_sign != std::string_view::npos) {
            auto userinfo = auth.substr(0, at_sign);
            auto colon = userinfo.find(':');
            for (char c : userinfo.substr(0, colon)) append_encoded(u_.username, c, Set::Userinfo);
            if (colon != std::string_view::npos)
                for (char c : userinfo.substr(colon + 1)) append_encoded(u_.password, c, Set::Userinfo);
            auth.remove_prefix(at_sign + 1);
            if (auth.empty()) return std::unexpected("credentials without a host");
        }
        // host[:port]; a colon inside brackets belongs to an IPv6 address
        std::size_t colon = std::string_view::npos;
        bool brackets = false;
        for (std::size_t i = 0; i < auth.size(); ++i) {
            if (auth[i] == '[') brackets = true;
            else if (auth[i] == ']') brackets = false;
            else if (auth[i] == ':' && !brackets) { colon = i; break; }
        }
        auto host_text = auth.substr(0, colon);
        if (colon != std::string_view::npos && host_text.empty()) return std::unexpected("missing host");
        if (host_text.empty() && special_) return std::unexpected("missing host");
        auto host = parse_host(host_text, special_);
        if (!host) return std::unexpected(host.error());
        u_.host = *host;
        if (colon != std::string_view::npos) {
            auto digits = auth.substr(colon + 1);
            if (!std::all_of(digits.begin(), digits.end(), is_digit)) return std::unexpected("invalid port");
            // A colon without digits is accepted and means no port.
            if (!digits.empty()) {
                std::uint32_t port = 0;
                for (char c : digits) {
                    port = port * 10 + (c - '0');
                    // Checked at each digit, so the sum cannot overflow however many digits
                    // follow; leading zeros do no harm.
                    if (port > 65535) return std::unexpected("port out of range");
                }
                if (default_port(u_.scheme) != port) u_.port = static_cast<std::uint16_t>(port);
            }
        }
        p_ = end;
        return path_start();
    }

    std::expected<void, std::string> path_start() {
        // A special URL goes through path() even when nothing follows the host, which gives it the
        // path "/". For other schemes the path then stays empty.
        if (special_) {
            if (slash(at(p_))) ++p_;
            return path();
        }
        if (eof(p_)) return {};
        if (at(p_) == '?' || at(p_) == '#') return query_fragment();
        if (at(p_) == '/') ++p_;
        return path();
    }

    std::expected<void, std::string> file() {
        u_.host = "";
        if (slash(at(p_)) && slash(at(p_ + 1))) {
            std::size_t start = p_ + 2;
            std::size_t end = start;
            while (!ends_authority(end)) ++end;
            std::string_view buf(s_.data() + start, end - start);
            if (windows_drive_letter(buf)) {
                p_ = start;
                return path();
            }
            if (!buf.empty()) {
                auto host = parse_host(buf, true);
                if (!host) return std::unexpected(host.error());
                u_.host = *host == "localhost" ? std::string() : *host;
            }
            p_ = end;
            return path_start();
        }
        if (slash(at(p_))) ++p_;
        return path();
    }

    std::expected<void, std::string> path() {
        // A segment is collected in `buf`, already encoded, and settled when a slash, "?", "#" or
        // the end closes it. The slash before the first segment was consumed by the caller, so
        // even an empty rest gives one empty segment and the path "/".
        std::vector<std::string> segs;
        std::string buf;
        while (true) {
            char c = at(p_);
            bool end = eof(p_);
            if (end || slash(c) || c == '?' || c == '#') {
                bool sep = !end && slash(c);
                if (double_dot(buf)) {
                    bool drive = u_.scheme == "file" && segs.size() == 1 && segs[0].size() == 2 &&
                                 is_alpha(segs[0][0]) && segs[0][1] == ':';
                    if (!segs.empty() && !drive) segs.pop_back();
                    // Dots at the very end leave an empty segment to keep the closing slash:
                    // "/a/b/.." becomes "/a/", not "/a".
                    if (!sep) segs.emplace_back();
                } else if (single_dot(buf)) {
                    if (!sep) segs.emplace_back();
                } else {
                    // "C|" is the same drive as "C:", and the colon is the form kept.
                    if (u_.scheme == "file" && segs.empty() && windows_drive_letter(buf)) buf[1] = ':';
                    segs.push_back(buf);
                }
                buf.clear();
                if (end || c == '?' || c == '#') break;
                ++p_;
                continue;
            }
            append_encoded(buf, c, Set::Path);
            ++p_;
        }
        for (auto& seg : segs) u_.path += "/" + seg;
        // Without a host, a path that starts with two slashes would be read back as an authority.
        // "web:/a/..//x" leaves the segments "" and "x", so it is written "web:/.//x", and parsing
        // that again drops the dot.
        if (!u_.host && segs.size() > 1 && segs[0].empty()) u_.path = "/." + u_.path;
        return query_fragment();
    }

    std::expected<void, std::string> opaque_path() {
        while (!eof(p_) && at(p_) != '?' && at(p_) != '#') append_encoded(u_.path, s_[p_++], Set::C0);
        return query_fragment();
    }

    std::expected<void, std::string> query_fragment() {
        if (at(p_) == '?' && !eof(p_)) {
            ++p_;
            // A "?" with nothing after it still sets an empty query, so href writes the "?" back;
            // the same holds for "#". Only a special scheme also encodes the single quote.
            std::string q;
            while (!eof(p_) && at(p_) != '#')
                append_encoded(q, s_[p_++], special_ ? Set::SpecialQuery : Set::Query);
            u_.query = std::move(q);
        }
        if (!eof(p_) && at(p_) == '#') {
            ++p_;
            std::string f;
            while (!eof(p_)) append_encoded(f, s_[p_++], Set::Fragment);
            u_.fragment = std::move(f);
        }
        return {};
    }

    std::string s_;
    Url& u_;
    std::size_t p_ = 0;
    bool special_ = false;
};

}  // namespace

bool Url::special() const { return special_scheme(scheme); }

std::string Url::href_without_fragment() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // The "@" is needed when either part is there: a password alone gives ":secret@", a user
        // alone has no colon.
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    out += path;
    if (query) out += "?" + *query;
    return out;
}

std::string Url::href() const {
    auto out = href_without_fragment();
    if (fragment) out += "#" + *fragment;
    return out;
}

std::expected<Url, std::string> parse_absolute(std::string_view input) {
    // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
    auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && c0_or_space(input.back())) input.remove_suffix(1);
    std::string s;
    s.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') s += c;

    // Without a scheme the text is refused, since there is no base to resolve it against. The
    // scheme starts with a letter and runs to the first colon.
    if (s.empty() || !is_alpha(s[0])) return std::unexpected("no scheme");
    std::size_t i = 1;
    while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
    if (i >= s.size() || s[i] != ':') return std::unexpected("no scheme");

    Url url;
    url.scheme.reserve(i);
    // Lowered before parsing, because the scheme comparisons are exact, and copied before `s` is
    // moved into the parser.
    for (std::size_t k = 0; k < i; ++k) url.scheme += lower(s[k]);
    Parser parser(std::move(s), url);
    if (auto r = parser.run(i + 1); !r) return std::unexpected(r.error());
    return url;
}

// Encodes bytes for a form body or a query value. Just letters, digits and "*-._" stay, so a
// literal "+" becomes "%2B" and cannot be confused with a space: "a b+é" gives "a+b%2B%C3%A9".
std::string form_encode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

}  // namespace url
