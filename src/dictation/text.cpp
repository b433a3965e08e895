#include "dictation/text.h"

#include <fmt/format.h>

#include "util/text.h"

namespace dictation {
namespace {

// The control character starting at `s[i]` and its length in bytes, or 0 when there is none:
// C0, DEL and C1 (U+0080–U+009F, two bytes in UTF-8).
std::size_t control_at(std::string_view s, std::size_t i, std::uint32_t& cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) {
        cp = b;
        return 1;
    }
    if (b == 0xC2 && i + 1 < s.size()) {
        const auto c = static_cast<unsigned char>(s[i + 1]);
        if (c >= 0x80 && c <= 0x9F) {
            cp = c;
            return 2;
        }
    }
    return 0;
}

}  // namespace

Counts count(std::string_view text) { return {util::char_count(text), util::word_count(text)}; }

namespace {

// Copies `text`, handing each control character to `replace`, which appends what stands for it.
template <class Replace>
std::string map_controls(std::string_view text, Replace replace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = control_at(text, i, cp);
        if (len == 0) {
            out += text[i++];
            continue;
        }
        replace(out, cp);
        i += len;
    }
    return out;
}

}  // namespace

std::string log_safe(std::string_view text) {
    return map_controls(text, [](std::string& out, std::uint32_t cp) {
        switch (cp) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += fmt::format("\\u{{{:x}}}", cp);
        }
    });
}

std::string typable(std::string_view text) {
    return map_controls(text, [](std::string& out, std::uint32_t cp) {
        if (cp == '\n' || cp == '\t') out += static_cast<char>(cp);
    });
}

}  // namespace dictation
