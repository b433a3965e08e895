#pragma once
// The back end's interface language and every user-facing text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform { class App; }

namespace l10n {

// Named values put into a text: {"error", "..."} replaces "{error}".
using Values = std::vector<std::pair<std::string, std::string>>;

// The current language code ("en" until the start-up hook sets it).
std::string locale();
// Makes `code` current; true when it changed.
bool set_locale(std::string_view code);
// The language code for a `locale` setting: "en", "ru" or "zh". `preferred` is the
// system's preferred locale tag (empty when there is none).
std::string resolve(std::string_view setting, std::string_view preferred);
// The same, asking the system through the application handle.
std::string resolve(const platform::App& app, std::string_view setting);

// The text under a dotted key of one catalogue; nothing for a group, a number or "".
std::optional<std::string> lookup(const nlohmann::json& catalog, std::string_view key);
// The key's text in the current language, then English, then the key itself.
std::string t(std::string_view key, const Values& values = {});
// The count, a space and the word form for the current language.
std::string plural(std::string_view key, std::uint64_t count);

// The three parsed catalogues in the order en, ru, zh.
const nlohmann::json& catalog(std::string_view code);

}  // namespace l10n
