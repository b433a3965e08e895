#pragma once
// The user's settings: the record, its two JSON forms, the store file "settings.json" and
// the save path that brings the hotkey, start at login and the language in line with it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {
class App;
class StoreService;
}

namespace settings {

struct Settings {
    std::string provider = "openai";
    std::string endpoint;
    std::string token;
    std::string model = "whisper-1";
    std::string language;
    std::string hotkey = "Cmd+Shift+Space";
    std::uint64_t insert_delay_ms = 50;
    bool autostart = false;
    std::string theme = "system";
    std::string input_device;
    std::uint32_t typing_speed_wpm = 40;
    bool stats_enabled = true;
    std::string locale = "auto";

    static Settings default_record() { return {}; }
    bool operator==(const Settings&) const = default;
};

inline constexpr const char* kStoreName = "settings.json";
inline constexpr const char* kStoreKey = "settings";
// Beside the record at the top level of the file: how long, in milliseconds, any wait on the
// credential store may last, when not the backend's own limit (read once at start).
inline constexpr const char* kCredentialsLimitKey = "credentialStoreLimitMs";
// The longest token a save accepts, in bytes: far above any real one.
inline constexpr std::size_t kMaxTokenBytes = 64 * 1024;

std::string default_locale();
// The address a token is kept for in the credential store: the endpoint as requests use it
// (trimmed, without trailing slashes). A token is only ever read back for its own address.
std::string token_address(const Settings& s);
std::optional<std::chrono::milliseconds> credentials_limit(platform::StoreService& stores);

// Reads a record from a JSON object or array by the reading rules; an error describes the
// refused value.
std::expected<Settings, std::string> from_json(const nlohmann::json& value);
// The page's form: the thirteen keys in record order.
nlohmann::ordered_json to_page_json(const Settings& s);
// The stored form: keys in byte order, token always empty.
nlohmann::json to_store_json(const Settings& s);

// Never fails: any problem gives the default record.
Settings load_settings(platform::App& app);
// Managed state: whether the page was last given the record without its token, because the
// credential store could not be read. Till the page is given the token or saves one, its empty
// token field means "not known", never "remove it".
struct PageToken {
    std::atomic<bool> withheld{false};
};
// For `get_settings`: the record as `load_settings` gives it, and the text that says why its
// token could not be read, if it could not.
struct PageRecord {
    Settings record;
    std::optional<std::string> token_unread;
};
PageRecord load_for_page(platform::App& app);
// The key of that text in the reply of `get_settings`, after the thirteen of the record.
inline constexpr const char* kTokenUnreadKey = "tokenUnread";
// The same without asking the credential store (a D-Bus call that may wait on the keyring):
// for the main thread, which never needs the token. A token still in the file is kept.
Settings load_settings_without_token(platform::App& app);
// For the main thread when the token matters: the token from the credential cache, never a
// call to the store. `token_known` is false when the cache was not filled yet.
struct CachedSettings {
    Settings record;
    bool token_known = true;
};
CachedSettings load_settings_cached(platform::App& app);
// Off the main thread: the record as `load_settings` gives it, the credential store asked when
// the file holds no token. `token_known` is false when the store could not be read.
CachedSettings load_settings_checked(platform::App& app);
std::expected<void, std::string> save_settings(platform::App& app, const Settings& next);
// The Google provider's values kept beside the record at the top level of the settings file
// ("googleApiKey", "googleHost"): each one when it is a non-blank text.
struct GoogleOverrides {
    std::optional<std::string> api_key;
    std::optional<std::string> host;
};
GoogleOverrides load_google_overrides(platform::App& app);

std::expected<void, std::string> sync_autostart(platform::App& app, bool enabled);
void apply_locale(platform::App& app, const std::string& setting);

}  // namespace settings
