/*
 * Turns dotted keys into user-facing text in the current language, from three JSON catalogues
 * embedded in the binary. The catalogues are parsed together on first use and stay for the life of
 * the process, so the helpers pass pointers into them instead of copies. The current language code
 * is the one piece of state that changes; it sits behind a shared mutex, and t and plural copy it
 * out before they search. Both try the current catalogue, then English, and end with the key
 * itself, so a missing text shows up as its key.
 */
#include "l10n.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "platform/app.h"
#include "platform/paths.h"
#include "util/json_limits.h"

// The catalogue texts, compiled in by tools/embed_text.cmake.
extern const unsigned char wendrix_embedded_en_json[];
extern const std::size_t wendrix_embedded_en_json_size;
extern const unsigned char wendrix_embedded_ru_json[];
extern const std::size_t wendrix_embedded_ru_json_size;
extern const unsigned char wendrix_embedded_zh_json[];
extern const std::size_t wendrix_embedded_zh_json_size;

namespace l10n {
namespace {

using nlohmann::json;

// ---- current language ----------------------------------------------------------------

struct LocaleCell {
    std::shared_mutex mu;
    std::string code = "en";
};

// Built on the first call, so the cell is ready whichever code asks for it first.
LocaleCell& locale_cell() {
    static LocaleCell cell;
    return cell;
}

// ---- catalogues ----------------------------------------------------------------------

json parse_catalog(const char* name, const unsigned char* data, std::size_t size) {
    // The length is passed in, so the embedded bytes need no terminating zero.
    auto doc = util::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (doc) return std::move(*doc);
    // Only reachable with a broken build: say why and stop.
    std::fprintf(stderr, "%s must be valid JSON: %s\n", name, doc.error().c_str());
    std::fflush(stderr);
    std::abort();
}

// en, ru, zh; created once, then only read.
const std::array<json, 3>& catalogs() {
    // A function-local static is initialised once even when several threads arrive together, so
    // readers need no lock. catalog() and english() index by this order, so the places must change
    // together.
    static const std::array<json, 3> all = {
        parse_catalog("en.json", wendrix_embedded_en_json, wendrix_embedded_en_json_size),
        parse_catalog("ru.json", wendrix_embedded_ru_json, wendrix_embedded_ru_json_size),
        parse_catalog("zh.json", wendrix_embedded_zh_json, wendrix_embedded_zh_json_size),
    };
    return all;
}

const json& english() { return catalogs()[0]; }

// The non-empty text under `key`, without copying it.
const std::string* find_text(const json& catalog, std::string_view key) {
    // Goes down one object per dot: "settings.model.cancel" enters settings, then model, and ends
    // at cancel. A missing piece, or a dot that leads below a text, gives null.
    const json* node = &catalog;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = key.find('.', start);
        const std::string_view piece =
            key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!node->is_object()) return nullptr;
        const auto it = node->find(piece);
        if (it == node->end()) return nullptr;
        node = &*it;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // get_ptr gives null for anything but a string, so a key that stops at a group counts as
    // missing, and the caller moves on to its fallback.
    const auto* text = node->get_ptr<const std::string*>();
    if (text == nullptr || text->empty()) return nullptr;
    return text;
}

// Replaces every "{name}" left to right; the inserted value is not searched again.
std::string put_value(const std::string& text, std::string_view name, std::string_view value) {
    // Doubled braces are literal to fmt: the name "error" gives the needle "{error}".
    const std::string needle = fmt::format("{{{}}}", name);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, from)) {
        out.append(text, from, at - from);
        out.append(value);
        from = at + needle.size();
    }
    // The needle has at least its two braces, so a match moves `from` past 0; 0 here means nothing
    // was found.
    if (from == 0) return text;
    out.append(text, from, std::string::npos);
    return out;
}

const char* english_category(std::uint64_t count) { return count == 1 ? "one" : "other"; }

// The last two digits decide: 1, 21 and 101 give "one", 2 and 34 give "few". The mod100 tests take
// out 11 to 14, which give "many" like 0 and 5.
const char* russian_category(std::uint64_t count) {
    const std::uint64_t mod10 = count % 10;
    const std::uint64_t mod100 = count % 100;
    if (mod10 == 1 && mod100 != 11) return "one";
    if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return "few";
    return "many";
}

// The form under key.category, else key.other.
const std::string* find_form(const json& catalog, std::string_view key, std::string_view category) {
    if (const auto* word = find_text(catalog, fmt::format("{}.{}", key, category))) return word;
    return find_text(catalog, fmt::format("{}.other", key));
}

}  // namespace

std::string locale() {
    auto& cell = locale_cell();
    std::shared_lock lock(cell.mu);
    return cell.code;
}

// Comparing and storing happen under one exclusive lock, so of two callers setting the same new
// code only one gets true. The code is not checked: an unknown one is stored, and catalog() then
// serves English.
bool set_locale(std::string_view code) {
    auto& cell = locale_cell();
    std::unique_lock lock(cell.mu);
    if (cell.code == code) return false;
    cell.code.assign(code);
    return true;
}

std::string resolve(std::string_view setting, std::string_view preferred) {
    if (setting == "en" || setting == "ru" || setting == "zh") return std::string(setting);
    // "ru_RU" becomes "ru-ru" and is cut to "ru". A tag without a dash is compared whole, and an
    // empty one ends at "en".
    std::string tag(preferred);
    for (char& c : tag) {
        if (c == '_') c = '-';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string_view language = std::string_view(tag).substr(0, tag.find('-'));
    if (language == "ru") return "ru";
    if (language == "zh") return "zh";
    return "en";
}

std::string resolve(const platform::App& app, std::string_view setting) {
    // An explicit choice returns before the system is asked for its locale.
    if (setting == "en" || setting == "ru" || setting == "zh") return std::string(setting);
    return resolve(setting, app.paths().preferred_locale());
}

std::optional<std::string> lookup(const nlohmann::json& catalog, std::string_view key) {
    if (const auto* text = find_text(catalog, key)) return *text;
    return std::nullopt;
}

const nlohmann::json& catalog(std::string_view code) {
    const auto& all = catalogs();
    if (code == "ru") return all[1];
    if (code == "zh") return all[2];
    return all[0];
}

std::string t(std::string_view key, const Values& values) {
    const std::string code = locale();
    const std::string* found = find_text(catalog(code), key);
    if (found == nullptr) found = find_text(english(), key);
    // A copy, so filling in the values leaves the shared catalogue unchanged.
    std::string text = found != nullptr ? *found : std::string(key);
    for (const auto& [name, value] : values) text = put_value(text, name, value);
    return text;
}

std::string plural(std::string_view key, std::uint64_t count) {
    const std::string code = locale();
    const char* category = code == "ru" ? russian_category(count)
                           : code == "zh" ? "other"
                                          : english_category(count);
    const std::string* word = find_form(catalog(code), key, category);
    // The category is worked out again for English: 21 is "one" in Russian but needs "other" here.
    if (word == nullptr) word = find_form(english(), key, english_category(count));
    return fmt::format("{} {}", count, word != nullptr ? std::string_view(*word) : key);
}

}  // namespace l10n
