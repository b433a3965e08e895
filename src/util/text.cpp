/*
 * Scans UTF-8 text one character at a time for trimming, counting and reshaping, with a lead byte
 * giving the length of each step. Malformed input is tolerated: a byte that cannot start a
 * sequence counts as a step of one, so the forward scans keep moving. The functions that give a
 * view back return a part of the caller's text, which must outlive the result.
 */
#include "util/text.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace util {
namespace {

bool white(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// A stray continuation byte or an invalid lead byte gives 1, never 0, which would stop the scans
// from advancing.
std::size_t seq_len(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 1;
}

// The caller makes sure that `len` bytes are there; continuation bytes are not checked. For E3 80
// 80 the mask 0x7F >> 3 keeps 3 of the lead byte, and two shifts by six give 0x3000.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
    auto b = static_cast<unsigned char>(s[i]);
    if (len == 1) return b;
    std::uint32_t cp = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = seq_len(static_cast<unsigned char>(s[i]));
        if (i + len > s.size() || !white(decode_at(s, i, len))) break;
        i += len;
    }
    return s.substr(i);
}

std::string_view trim(std::string_view s) {
    s = trim_start(s);
    while (!s.empty()) {
        // Step back to the start of the last character.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len = s.size() - start;
        // A whole character is tested, not its last byte: "à" ends in A0, which alone would pass
        // for a no-break space.
        if (seq_len(static_cast<unsigned char>(s[start])) != len || !white(decode_at(s, start, len))) break;
        s.remove_suffix(len);
    }
    return s;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string_view head(std::string_view s, std::size_t n) {
    std::size_t seen = 0;
    // Cuts at the lead byte of character n + 1, so no character is split: with n = 2, "héy" gives
    // the three bytes of "hé".
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == n) return s.substr(0, i);
    return s;
}

std::size_t word_count(std::string_view s) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = seq_len(static_cast<unsigned char>(s[i]));
        if (i + len > s.size()) len = 1;
        const bool space = white(decode_at(s, i, len));
        if (!space && !in_word) ++words;
        in_word = !space;
        i += len;
    }
    return words;
}

std::string upper(std::string_view utf8) {
    std::string out;
    // The root locale keeps the result independent of the machine's language settings, so "i"
    // becomes "I" everywhere.
    icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string collapse_space(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    bool gap = false;
    while (i < s.size()) {
        std::size_t len = seq_len(static_cast<unsigned char>(s[i]));
        if (i + len > s.size()) len = 1;
        if (white(decode_at(s, i, len))) {
            // A gap is only remembered here and written before the next character, so white space
            // at either end leaves nothing.
            gap = !out.empty();
        } else {
            if (gap) out.push_back(' ');
            gap = false;
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return out;
}

}  // namespace util
