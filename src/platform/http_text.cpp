// Turning a reply body into text: charset from the Content-Type, iconv for the legacy ones.
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/http.h"
#include "util/text.h"

namespace platform {
namespace {

// U+FFFD as UTF-8 takes three bytes, so a body full of broken bytes can grow to three times its
// length.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The charset parameter of a Content-Type value, lower-cased; empty when absent.
std::string charset_of(std::string_view type) {
    std::size_t pos = 0;
    // Moves from one ';' to the next, so the media type itself is never read as a parameter. For
    // "text/html; foo; charset=x" the first round sees the name "foo; charset", rejects it and
    // goes on from the second ';', where "charset" matches.
    while ((pos = type.find(';', pos)) != std::string_view::npos) {
        ++pos;
        auto rest = type.substr(pos);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        auto eq = rest.find('=');
        if (eq == std::string_view::npos) continue;
        auto name = rest.substr(0, eq);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (util::ascii_lower(name) != "charset") continue;
        auto value = rest.substr(eq + 1);
        value = value.substr(0, value.find(';'));
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        // Quotes go only as a pair, and the size check keeps a lone '"' from counting as both
        // ends. The value "UTF-8" in quotes comes back as utf-8 without them.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return util::ascii_lower(value);
    }
    return {};
}

bool is_utf8_label(const std::string& l) {
    return l.empty() || l == "utf-8" || l == "utf8" || l == "unicode-1-1-utf-8" || l == "unicode11utf8" ||
           l == "unicode20utf8" || l == "x-unicode20utf8";
}

// Web content that says Latin-1 or ASCII means windows-1252.
bool is_latin1_label(const std::string& l) {
    static constexpr std::string_view kLabels[] = {
        "ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
        "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
        "x-cp1252"};
    // The match is exact and the table is lower case, so the label has to come through charset_of
    // first.
    return std::find(std::begin(kLabels), std::end(kLabels), l) != std::end(kLabels);
}

// Converts with iconv, one U+FFFD for each byte it cannot take; nullopt when iconv does
// not know the charset.
std::optional<std::string> convert(std::string_view bytes, const char* from) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    char buf[4096];
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    // iconv advances `in` and lowers `in_left` itself. A full buffer (E2BIG) is no error: what was
    // converted is already appended, and the next round carries on with an empty buffer.
    while (in_left > 0) {
        char* o = buf;
        size_t o_left = sizeof buf;
        size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buf, o - buf);
        if (rc != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        out += kReplacement;
        if (errno == EINVAL) break;  // cut off at the end
        // Steps over one rejected byte and resets the shift state, so that the bytes after it are
        // decoded from a fresh start. Without the step the same byte would fail forever.
        ++in;
        --in_left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < n) {
        unsigned char b = byte(i);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // A length of 0 stays for bytes that can't begin a sequence: 80 to C1 and F5 to FF. The
        // narrowed ranges after E0 and F0 refuse overlong forms, the one after ED refuses
        // surrogates, and the one after F4 refuses anything above U+10FFFF.
        int len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b == 0xE0) { len = 3; lo = 0xA0; }
        else if (b == 0xED) { len = 3; hi = 0x9F; }
        else if (b >= 0xE1 && b <= 0xEF) len = 3;
        else if (b == 0xF0) { len = 4; lo = 0x90; }
        else if (b == 0xF4) { len = 4; hi = 0x8F; }
        else if (b >= 0xF1 && b <= 0xF3) len = 4;
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Replace the longest valid prefix of a broken sequence with one U+FFFD.
        int k = 1;
        // For E2 82 41 the loop stops at k = 2, because 41 is no continuation byte. One U+FFFD
        // stands for E2 82, and 41 is then read again as "A".
        for (; k < len; ++k) {
            if (i + k >= n) break;
            unsigned char c = byte(i + k);
            unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (c < l || c > h) break;
        }
        if (k == len) out.append(s.substr(i, len));
        else out += kReplacement;
        // k is at least 1 here, so the scan moves on even when the second byte was already wrong.
        i += k;
    }
    return out;
}

std::string body_text(const HttpResponse& response) {
    std::string_view body = response.body;
    // The mark is cut off before decoding, so it does not turn up as U+FEFF at the start of the
    // text.
    if (body.starts_with("\xEF\xBB\xBF")) return utf8_lossy(body.substr(3));
    if (body.starts_with("\xFE\xFF")) return convert(body.substr(2), "UTF-16BE").value_or("");
    if (body.starts_with("\xFF\xFE")) return convert(body.substr(2), "UTF-16LE").value_or("");
    auto label = charset_of(response.content_type);
    if (is_utf8_label(label)) return utf8_lossy(body);
    // A "utf-16" body that gets here carried no byte-order mark, so little-endian is assumed.
    // Other labels go to iconv as they were declared, in lower case.
    if (is_latin1_label(label)) label = "WINDOWS-1252";
    else if (label == "utf-16") label = "UTF-16LE";
    if (auto text = convert(body, label.c_str())) return *text;
    return utf8_lossy(body);
}

}  // namespace platform

namespace platform {

std::optional<std::string> HttpHead::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (util::iequals_ascii(n, name)) return v;
    return std::nullopt;
}

}  // namespace platform
