// The accelerator grammar of the global hotkey service, and the one table of its key names.
#include <array>
#include <optional>
#include <vector>

#include "platform/shortcuts.h"
#include "util/text.h"

namespace platform {
namespace {

// One row serves both directions: key_code finds it by code or alias and returns the code, and
// keysym_name finds it by code and returns the keysym. The code must stay unique, since both
// searches stop at the first match.
struct KeyName {
    std::string_view code;    // the canonical name a shortcut carries
    std::string_view keysym;  // the X keysym it is grabbed by
    std::string_view alias;   // another accepted spelling ("" when none)
};

// Keys other than the letters, digits and F1–F24, which follow a pattern.
constexpr std::array kKeys = {
    KeyName{"Backquote", "grave", "`"},
    KeyName{"Minus", "minus", "-"},
    KeyName{"Equal", "equal", "="},
    KeyName{"BracketLeft", "bracketleft", "["},
    KeyName{"BracketRight", "bracketright", "]"},
    KeyName{"Backslash", "backslash", "\\"},
    KeyName{"Semicolon", "semicolon", ";"},
    KeyName{"Quote", "apostrophe", "'"},
    KeyName{"Comma", "comma", ","},
    KeyName{"Period", "period", "."},
    KeyName{"Slash", "slash", "/"},
    KeyName{"Space", "space", ""},
    KeyName{"Enter", "Return", ""},
    KeyName{"Tab", "Tab", ""},
    KeyName{"Escape", "Escape", "Esc"},
    KeyName{"Backspace", "BackSpace", ""},
    KeyName{"Delete", "Delete", ""},
    KeyName{"Insert", "Insert", ""},
    KeyName{"Home", "Home", ""},
    KeyName{"End", "End", ""},
    KeyName{"PageUp", "Prior", ""},
    KeyName{"PageDown", "Next", ""},
    KeyName{"ArrowUp", "Up", "Up"},
    KeyName{"ArrowDown", "Down", "Down"},
    KeyName{"ArrowLeft", "Left", "Left"},
    KeyName{"ArrowRight", "Right", "Right"},
    KeyName{"Numpad0", "KP_0", ""},
    KeyName{"Numpad1", "KP_1", ""},
    KeyName{"Numpad2", "KP_2", ""},
    KeyName{"Numpad3", "KP_3", ""},
    KeyName{"Numpad4", "KP_4", ""},
    KeyName{"Numpad5", "KP_5", ""},
    KeyName{"Numpad6", "KP_6", ""},
    KeyName{"Numpad7", "KP_7", ""},
    KeyName{"Numpad8", "KP_8", ""},
    KeyName{"Numpad9", "KP_9", ""},
    KeyName{"NumpadAdd", "KP_Add", ""},
    KeyName{"NumpadSubtract", "KP_Subtract", ""},
    KeyName{"NumpadMultiply", "KP_Multiply", ""},
    KeyName{"NumpadDivide", "KP_Divide", ""},
    KeyName{"NumpadDecimal", "KP_Decimal", ""},
    KeyName{"NumpadEnter", "KP_Enter", ""},
    KeyName{"NumpadEqual", "KP_Equal", ""},
    KeyName{"CapsLock", "Caps_Lock", ""},
    KeyName{"NumLock", "Num_Lock", ""},
    KeyName{"ScrollLock", "Scroll_Lock", ""},
    KeyName{"PrintScreen", "Print", ""},
    KeyName{"Pause", "Pause", ""},
    KeyName{"MediaPlayPause", "XF86AudioPlay", ""},
    KeyName{"MediaStop", "XF86AudioStop", ""},
    KeyName{"MediaTrackNext", "XF86AudioNext", ""},
    KeyName{"MediaTrackPrevious", "XF86AudioPrev", ""},
    KeyName{"AudioVolumeDown", "XF86AudioLowerVolume", ""},
    KeyName{"AudioVolumeUp", "XF86AudioRaiseVolume", ""},
    KeyName{"AudioVolumeMute", "XF86AudioMute", ""},
};

struct ModifierName {
    std::string_view upper;
    Modifier bit;
};

// The names must be in upper case, because modifier() compares them with an upper-cased token and
// does not fold them itself. Several names share a bit, so `Ctrl+Control+A` gives the same
// shortcut as `Ctrl+A`.
constexpr std::array kModifiers = {
    ModifierName{"ALT", kAlt},          ModifierName{"OPTION", kAlt},
    ModifierName{"CTRL", kControl},     ModifierName{"CONTROL", kControl},
    ModifierName{"SHIFT", kShift},
    ModifierName{"CMD", kSuper},        ModifierName{"COMMAND", kSuper},
    ModifierName{"SUPER", kSuper},
    // The "or" spellings mean Control where there is no Command key.
    ModifierName{"CMDORCTRL", kControl},     ModifierName{"CMDORCONTROL", kControl},
    ModifierName{"COMMANDORCTRL", kControl}, ModifierName{"COMMANDORCONTROL", kControl},
};

// Changes ASCII letters only, whatever the locale, so the bytes of other UTF-8 characters pass
// through untouched.
std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::optional<Modifier> modifier(std::string_view upper) {
    for (const auto& m : kModifiers)
        if (m.upper == upper) return m.bit;
    return std::nullopt;
}

// The code name for an upper-cased key token.
std::optional<std::string> key_code(std::string_view upper) {
    // A single letter or digit gets a prefix: `A` becomes KeyA and `7` becomes Digit7. Other
    // single characters, such as `-`, go on to the alias column of the table.
    if (upper.size() == 1) {
        const char c = upper[0];
        if (c >= 'A' && c <= 'Z') return std::string("Key") + c;
        if (c >= '0' && c <= '9') return std::string("Digit") + c;
    }
    // Canonical names are accepted as input too, so a key that was parsed once can be parsed
    // again: KEYA gives KeyA.
    if (upper.size() == 4 && upper.starts_with("KEY") && upper[3] >= 'A' && upper[3] <= 'Z')
        return std::string("Key") + upper[3];
    if (upper.size() == 6 && upper.starts_with("DIGIT") && upper[5] >= '0' && upper[5] <= '9')
        return std::string("Digit") + upper[5];
    // The first digit must be 1 to 9, which turns away F0 and F05. A bare F was already taken as
    // the letter key above.
    if (upper.size() >= 2 && upper.size() <= 3 && upper[0] == 'F' && upper[1] >= '1' && upper[1] <= '9') {
        const std::string digits(upper.substr(1));
        if (digits.find_first_not_of("0123456789") == std::string::npos) {
            // At most two digits get here, so stoi can neither throw nor overflow. F24 passes; F25
            // goes on to the table, which has no such row.
            const int n = std::stoi(digits);
            if (n >= 1 && n <= 24) return "F" + digits;
        }
    }
    // Both columns are upper-cased for the comparison, but the result keeps the table's spelling,
    // so `esc` and `ESCAPE` both give Escape. The emptiness test keeps an absent alias from
    // matching an empty token.
    for (const auto& k : kKeys)
        if (ascii_upper(k.code) == upper || (!k.alias.empty() && ascii_upper(k.alias) == upper))
            return std::string(k.code);
    return std::nullopt;
}

}  // namespace

// Splits the text at each plus sign, then reads the tokens from left to right, and the first bad
// token decides the error. For `ctrl + f5` the tokens are `ctrl` and `f5`: the first sets kControl
// and the last becomes the key F5.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
    std::vector<std::string_view> tokens;
    const std::string_view whole = util::trim(text);
    // At least one token is pushed, so empty text yields a single empty token and the empty-part
    // error below. A plus sign is a separator in any position: `Ctrl++` gives `Ctrl` and two empty
    // tokens, and the numeric pad's plus has to be written as NumpadAdd.
    for (std::size_t start = 0;;) {
        const std::size_t plus = whole.find('+', start);
        // When no plus sign is left, npos serves as the length and substr takes the rest of the
        // text.
        tokens.push_back(util::trim(whole.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Shortcut out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        if (token.empty()) return std::unexpected("empty part in the shortcut (a \"+\" too many?)");
        const std::string upper = ascii_upper(token);
        const bool last = i + 1 == tokens.size();
        if (!last) {
            if (auto bit = modifier(upper)) {
                out.modifiers |= *bit;
                continue;
            }
            // A known key in a modifier's place gets its own message: `A+Ctrl` stops at `A`,
            // before `Ctrl` is looked at.
            if (key_code(upper)) return std::unexpected("only one key, and it comes last: \"" + std::string(token) + "\"");
            return std::unexpected("unknown modifier \"" + std::string(token) + "\"");
        }
        auto code = key_code(upper);
        if (!code) {
            // A modifier name in last place, as in `Ctrl+Shift` or a lone `Shift`, means that no
            // key was given.
            if (modifier(upper)) return std::unexpected("the shortcut has no key after its modifiers");
            return std::unexpected("unknown key \"" + std::string(token) + "\"");
        }
        // Only the last token gets this far, so a successful result has its key set exactly once.
        out.key = std::move(*code);
    }
    return out;
}

// Expects the canonical spelling that parse_shortcut stores and compares case exactly. For letters
// and table keys the view refers to static data, but for digits and function keys it points into
// the argument, so the string behind `key` must outlive the result.
std::string_view keysym_name(std::string_view key) {
    // Built once, on the first call, so that a view of a one-letter name has lasting storage. The
    // names are lower case: KeyA gives `a`.
    static const std::array<std::string, 26> letters = [] {
        std::array<std::string, 26> a;
        for (int i = 0; i < 26; ++i) a[static_cast<std::size_t>(i)] = std::string(1, static_cast<char>('a' + i));
        return a;
    }();
    if (key.size() == 4 && key.starts_with("Key") && key[3] >= 'A' && key[3] <= 'Z')
        return letters[static_cast<std::size_t>(key[3] - 'A')];
    if (key.size() == 6 && key.starts_with("Digit") && key[5] >= '0' && key[5] <= '9') return key.substr(5);
    // The number is not limited here; for a parsed shortcut key_code has already held it to 1
    // through 24.
    if (key.size() >= 2 && key[0] == 'F' && key.find_first_not_of("0123456789", 1) == std::string_view::npos)
        return key;  // "F5" is its own keysym name
    // Only the code column counts here, so an alias such as `Esc` gives the empty result.
    for (const auto& k : kKeys)
        if (k.code == key) return k.keysym;
    return {};
}

// The order of modifiers comes from the list below, not from what the user typed: `Super+Shift+a`
// reads back as Shift+Super+KeyA. For a parsed shortcut this text parses again to an equal value.
std::string describe(const Shortcut& shortcut) {
    std::string out;
    const std::pair<Modifier, const char*> names[] = {
        {kControl, "Ctrl"}, {kAlt, "Alt"}, {kShift, "Shift"}, {kSuper, "Super"}};
    for (const auto& [bit, name] : names)
        if (shortcut.modifiers & bit) out += std::string(name) + "+";
    return out + shortcut.key;
}

}  // namespace platform
