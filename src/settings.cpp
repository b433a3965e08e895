#include "settings.h"

#include <array>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "hotkey.h"
#include "l10n.h"
#include "log.h"
#include "platform/app.h"
#include "platform/autostart.h"
#include "platform/credentials.h"
#include "platform/shell.h"
#include "platform/store.h"
#include "tray.h"
#include "util/text.h"

namespace settings {
namespace {

using nlohmann::json;

// A field's member; its type is its reading rule.
using Member = std::variant<std::string Settings::*, bool Settings::*, std::uint64_t Settings::*,
                            std::uint32_t Settings::*>;

struct Field {
    const char* key;
    Member member;
};

// Every field, in one place. Declared order: the page's key order and the array form's
// element order.
constexpr std::array<Field, 13> kFields = {{
    {"provider", &Settings::provider},
    {"endpoint", &Settings::endpoint},
    {"token", &Settings::token},
    {"model", &Settings::model},
    {"language", &Settings::language},
    {"hotkey", &Settings::hotkey},
    {"insertDelayMs", &Settings::insert_delay_ms},
    {"autostart", &Settings::autostart},
    {"theme", &Settings::theme},
    {"inputDevice", &Settings::input_device},
    {"typingSpeedWpm", &Settings::typing_speed_wpm},
    {"statsEnabled", &Settings::stats_enabled},
    {"locale", &Settings::locale},
}};

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// What a refused value is, never what it holds: the text may be the record read from the
// store, token included, and it ends up in the log.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::string: return "string";
        case json::value_t::number_integer: return v.get<std::int64_t>() < 0 ? "negative integer" : "integer";
        case json::value_t::number_unsigned: return "integer";
        case json::value_t::number_float: return "floating point";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

std::expected<void, std::string> read_field(Settings& s, const Field& f, const json& v) {
    auto refuse = [&](const char* expected) -> std::expected<void, std::string> {
        return std::unexpected(std::string("invalid type for `") + f.key + "`: " + describe(v) +
                               ", expected " + expected);
    };
    return std::visit(
        Overloaded{
            [&](std::string Settings::*m) -> std::expected<void, std::string> {
                if (!v.is_string()) return refuse("a string");
                s.*m = v.get<std::string>();
                return {};
            },
            [&](bool Settings::*m) -> std::expected<void, std::string> {
                if (!v.is_boolean()) return refuse("a boolean");
                s.*m = v.get<bool>();
                return {};
            },
            // Only a plain non-negative integer: no fraction, no exponent, no sign.
            [&](std::uint64_t Settings::*m) -> std::expected<void, std::string> {
                if (!v.is_number_unsigned()) return refuse("an unsigned 64-bit integer");
                s.*m = v.get<std::uint64_t>();
                return {};
            },
            [&](std::uint32_t Settings::*m) -> std::expected<void, std::string> {
                if (!v.is_number_unsigned()) return refuse("an unsigned 32-bit integer");
                const auto n = v.get<std::uint64_t>();
                if (n > std::numeric_limits<std::uint32_t>::max())
                    return std::unexpected(std::string("invalid value for `") + f.key + "`: integer above " +
                                           std::to_string(std::numeric_limits<std::uint32_t>::max()) +
                                           ", expected an unsigned 32-bit integer");
                s.*m = static_cast<std::uint32_t>(n);
                return {};
            },
        },
        f.member);
}

// What a load found, beyond the record: what the credential store answered, where the
// record's token came from, and why the stored content was not taken, if it was not.
struct Loaded {
    Settings record;
    // The store's item when it was read; an error when it could not be. Nothing when it was
    // not asked (no record stored, or the token came from the file).
    std::optional<std::expected<std::optional<std::string>, platform::CredentialsError>> item;
    bool token_in_file = false;
    std::optional<std::string> damage;

    bool credentials_read_ok() const { return item && item->has_value(); }
    bool token_in_credentials() const { return credentials_read_ok() && **item && !(**item)->empty(); }
};

Loaded load_detailed(platform::App& app, bool with_token = true) {
    Loaded out;
    auto store = app.store().open(kStoreName);
    if (!store) return out;
    auto value = (*store)->get(kStoreKey);
    if (!value) {
        out.damage = (*store)->unreadable();
        return out;
    }
    auto record = from_json(*value);
    if (!record) {
        out.damage = "`" + std::string(kStoreKey) + "`: " + record.error();
        return out;
    }
    out.record = std::move(*record);
    // A token still in the file wins; the next save moves it to the credential store.
    out.token_in_file = !out.record.token.empty();
    if (out.token_in_file || !with_token) return out;
    out.item = app.credentials().read(token_address(out.record));
    if (*out.item && **out.item) out.record.token = ***out.item;
    return out;
}

std::string limit_seconds(platform::App& app) {
    return fmt::format("{:g}", static_cast<double>(app.credentials().limit().count()) / 1000.0);
}

// The save's text for a credential store that failed: what to do when it is missing or did not
// answer, the store's own words otherwise.
std::string credentials_text(platform::App& app, const platform::CredentialsError& e, const char* failed) {
    switch (e.kind) {
        case platform::CredentialsError::Kind::Unavailable: return l10n::t("err.settings.credentials_missing");
        case platform::CredentialsError::Kind::NotAnswering:
            return l10n::t("err.settings.credentials_timeout", {{"seconds", limit_seconds(app)}});
        case platform::CredentialsError::Kind::Failed: break;
    }
    return std::string(failed) + e.detail;
}

constexpr const char* kKeepFailed = "Failed to keep the token in the system credential store: ";
constexpr const char* kRemoveFailed = "Failed to remove the token from the system credential store: ";
constexpr const char* kReadFailed = "Failed to read the token from the system credential store: ";

// What the token step changed, so that a later failure can undo it.
struct TokenStep {
    // The item to put back into the credential store for `address`: a nullopt inside means
    // none was there. Nothing when the store was not changed, or when the file's token still
    // wins over it.
    struct PutBack {
        std::string address;
        std::optional<std::string> item;
    };
    std::optional<PutBack> put_back;
    // The file's token could not move to the credential store: it stays in the file.
    bool keep_in_file = false;
    // The item of the address the file named before: it goes once the file names another.
    std::optional<std::string> drop_after;
};

// Keeps the token out of the file, in the item of the address it is sent to. An unchanged
// token at an unchanged address never asks the store again, so a store that is missing or
// locked holds up no other setting. A read that failed never leads to a removal, nor to a new
// token that no undo could take back: the user may have a token we simply could not see.
std::expected<TokenStep, std::string> store_token(platform::App& app, const Loaded& previous,
                                                  const Settings& next) {
    auto& creds = app.credentials();
    const std::string& token = next.token;
    const std::string address = token_address(next);
    const std::string old_address = token_address(previous.record);
    TokenStep step;
    if (address != old_address && previous.token_in_credentials()) step.drop_after = old_address;
    auto refused = [&](const platform::CredentialsError& e, const char* what, const char* failed) {
        logging::error(logging::kSettings, "[settings] {}: {}", what, e.detail);
        return std::unexpected(credentials_text(app, e, failed));
    };
    if (!token.empty()) {
        if (previous.token_in_file) {
            // The file keeps its token until this save's write lands, and it wins over the
            // store's item: a later failure has nothing to put back.
            auto stored = creds.store(address, token);
            if (stored) return step;
            if (previous.record.token != token || address != old_address) return refused(stored.error(), "токен не сохранён", kKeepFailed);
            logging::warn(logging::kSettings, "[settings] токен из {} не перенесён в хранилище паролей и остаётся в файле: {}",
                          kStoreName, stored.error().detail);
            step.keep_in_file = true;
            return step;
        }
        // With no record stored, or another address, the store was not asked yet; its item is
        // what an undo puts back.
        const auto item = previous.item && address == old_address ? *previous.item : creds.read(address);
        if (!item) return refused(item.error(), "хранилище паролей не читается, токен не сохранён", kReadFailed);
        if (*item == token) return step;
        if (auto stored = creds.store(address, token); !stored) return refused(stored.error(), "токен не сохранён", kKeepFailed);
        step.put_back = TokenStep::PutBack{address, *item};
        return step;
    }
    if (address != old_address || !previous.token_in_credentials()) return step;
    if (auto removed = creds.remove(address); !removed) return refused(removed.error(), "токен не удалён", kRemoveFailed);
    step.put_back = TokenStep::PutBack{address, **previous.item};
    return step;
}

// Best effort, as for the hotkey: a store that fails now keeps the new token, and the log says so.
void put_back_token(platform::App& app, const TokenStep& step) {
    if (!step.put_back) return;
    auto& creds = app.credentials();
    const auto& [address, item] = *step.put_back;
    auto back = item ? creds.store(address, *item) : creds.remove(address);
    if (!back)
        logging::error(logging::kSettings, "[settings] не удалось вернуть прежний токен в хранилище паролей: {}",
                       back.error().detail);
}

// Best effort: when the old hotkey cannot come back (another program took it meanwhile), the
// new one stays registered rather than none.
void put_back_hotkey(platform::App& app, const std::string& text) {
    if (auto back = hotkey::apply_hotkey(app, text); !back)
        logging::error(logging::kSettings, "[settings] не удалось вернуть прежний хоткей: {}", back.error());
}

}  // namespace

std::string default_locale() { return "auto"; }

std::string token_address(const Settings& s) {
    std::string_view address = util::trim(s.endpoint);
    while (address.ends_with('/')) address.remove_suffix(1);
    return std::string(address);
}

std::optional<std::chrono::milliseconds> credentials_limit(platform::StoreService& stores) {
    auto store = stores.open(kStoreName);
    if (!store) return std::nullopt;
    auto value = (*store)->get(kCredentialsLimitKey);
    if (!value || !value->is_number_unsigned() || value->get<std::uint64_t>() == 0 ||
        value->get<std::uint64_t>() > 24u * 3600 * 1000)
        return std::nullopt;
    return std::chrono::milliseconds(value->get<std::uint64_t>());
}

std::expected<Settings, std::string> from_json(const json& value) {
    Settings s;
    if (value.is_object()) {
        for (const Field& f : kFields) {
            auto it = value.find(f.key);
            if (it == value.end()) continue;
            if (auto r = read_field(s, f, *it); !r) return std::unexpected(r.error());
        }
        return s;
    }
    if (value.is_array()) {
        if (value.size() > kFields.size())
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected struct Settings with " + std::to_string(kFields.size()) +
                                   " elements");
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto r = read_field(s, kFields[i], value[i]); !r) return std::unexpected(r.error());
        return s;
    }
    return std::unexpected("invalid type: " + describe(value) + ", expected struct Settings");
}

namespace {

// One writer for both forms; the JSON type decides the key order.
template <class J>
J record_json(const Settings& s) {
    J j = J::object();
    for (const Field& f : kFields) std::visit([&](auto m) { j[f.key] = s.*m; }, f.member);
    return j;
}

}  // namespace

nlohmann::ordered_json to_page_json(const Settings& s) { return record_json<nlohmann::ordered_json>(s); }

json to_store_json(const Settings& s) {
    // json objects keep keys sorted: byte order in the file. The token lives elsewhere.
    json j = record_json<json>(s);
    j["token"] = "";
    return j;
}

Settings load_settings(platform::App& app) { return load_detailed(app).record; }

PageRecord load_for_page(platform::App& app) {
    Loaded loaded = load_detailed(app);
    PageRecord out{std::move(loaded.record), std::nullopt};
    if (loaded.item && !*loaded.item)
        out.token_unread = loaded.item->error().kind == platform::CredentialsError::Kind::NotAnswering
                               ? l10n::t("ui.token.not_answering", {{"seconds", limit_seconds(app)}})
                               : l10n::t("notify.credentials_unreachable");
    if (auto page = app.state<PageToken>()) page->withheld = out.token_unread.has_value();
    return out;
}

Settings load_settings_without_token(platform::App& app) { return load_detailed(app, false).record; }

CachedSettings load_settings_cached(platform::App& app) {
    CachedSettings out{load_detailed(app, false).record, true};
    if (!out.record.token.empty()) return out;
    auto cached = app.credentials().cached(token_address(out.record));
    if (!cached) out.token_known = false;
    else if (*cached) out.record.token = **cached;
    return out;
}

CachedSettings load_settings_checked(platform::App& app) {
    Loaded loaded = load_detailed(app);
    return {std::move(loaded.record), !loaded.item || loaded.credentials_read_ok()};
}

std::expected<void, std::string> save_settings(platform::App& app, const Settings& next) {
    // However many calls the store takes (read, keep, tidy up), the save waits one limit.
    const platform::CredentialsBudget budget(app.credentials().limit());
    const Loaded previous = load_detailed(app);

    if (auto parsed = hotkey::parse_hotkey(next.hotkey); !parsed) return std::unexpected(parsed.error());
    // Checked here, before the credential store: far bigger texts cut the session bus off.
    if (next.token.size() > kMaxTokenBytes) return std::unexpected(l10n::t("err.settings.token_too_long"));

    auto store = app.store().open(kStoreName);
    if (!store) return std::unexpected(store.error());

    // A file that the next start could not read back is never written.
    json value = to_store_json(next);
    if (!(*store)->fits(kStoreKey, value)) return std::unexpected(l10n::t("err.settings.too_large"));

    // The token goes first: its store may wait on an unlock prompt (up to the limit), and till
    // it answers the hotkey in use stays the one the file names. A refusal leaves everything
    // as it was. An empty token from a page that was never shown the stored one changes
    // nothing in the store.
    const auto page = app.state<PageToken>();
    const bool unseen = page && page->withheld && next.token.empty();
    auto token = unseen ? std::expected<TokenStep, std::string>() : store_token(app, previous, next);
    if (!token) return std::unexpected(token.error());
    if (token->keep_in_file) {
        // Nothing was changed yet: the store did not take the token.
        value["token"] = next.token;
        if (!(*store)->fits(kStoreKey, value)) return std::unexpected(l10n::t("err.settings.too_large"));
    }

    // A hotkey that the service refuses leaves the file, start at login and the language as
    // they were, and the token as it was with them.
    const std::optional<std::string> in_use = hotkey::registered_hotkey();
    if (auto applied = hotkey::apply_hotkey(app, next.hotkey); !applied) {
        put_back_token(app, *token);
        return std::unexpected(applied.error());
    }
    // From here a failure leaves the file as it was: the token and the hotkey in use before go
    // back with it, so no later start pairs one provider's token with another's address.
    auto undo = [&](std::string error) -> std::unexpected<std::string> {
        put_back_token(app, *token);
        if (in_use) put_back_hotkey(app, *in_use);
        return std::unexpected(std::move(error));
    };

    // What the user had and we could not read is kept, never silently replaced.
    if (previous.damage) {
        auto aside = (*store)->set_aside();
        if (!aside) {
            logging::error(logging::kSettings, "[settings] {} не читается ({}) и не отложен: {} — настройки не записаны",
                           kStoreName, *previous.damage, aside.error());
            return undo(aside.error());
        }
        if (*aside)
            logging::warn(logging::kSettings, "[settings] {} не читается ({}) — отложен в {}, настройки записаны заново",
                          kStoreName, *previous.damage, **aside);
    }

    const std::optional<json> before = (*store)->get(kStoreKey);
    (*store)->set(kStoreKey, std::move(value));
    if (auto saved = (*store)->save(); !saved) {
        // The new record stays in memory for the rest of the run, unless its token has just
        // gone back: the new address would then meet the old token.
        if (token->put_back) {
            if (before) (*store)->set(kStoreKey, *before);
            else (*store)->erase(kStoreKey);
        }
        return undo(saved.error());
    }

    if (page && !next.token.empty() && !token->keep_in_file) page->withheld = false;

    // Once the file names another address, the item of the old one goes (best effort: an item
    // left behind is only ever read for its own address).
    if (token->drop_after)
        if (auto dropped = app.credentials().remove(*token->drop_after); !dropped)
            logging::warn(logging::kSettings, "[settings] токен прежнего адреса не удалён: {}", dropped.error().detail);

    if (next.autostart != previous.record.autostart) {
        if (auto synced = sync_autostart(app, next.autostart); !synced)
            return std::unexpected(synced.error());
    }

    if (next.locale != previous.record.locale) apply_locale(app, next.locale);
    return {};
}

GoogleOverrides load_google_overrides(platform::App& app) {
    GoogleOverrides out;
    auto store = app.store().open(kStoreName);
    if (!store) return out;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto value = (*store)->get(key);
        if (!value || !value->is_string()) return std::nullopt;
        auto trimmed = util::trim(value->get_ref<const std::string&>());
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    };
    out.api_key = text("googleApiKey");
    out.host = text("googleHost");
    return out;
}

std::expected<void, std::string> sync_autostart(platform::App& app, bool enabled) {
    auto& service = app.autostart();
    auto result = enabled ? service.enable() : service.disable();
    const char* flag = enabled ? "true" : "false";
    if (result) {
        logging::info(logging::kSettings, "[autostart] синхронизирован: enabled={}", flag);
        return {};
    }
    logging::error(logging::kSettings, "[autostart] не удалось применить (enabled={}): {}", flag,
                   result.error());
    return std::unexpected(l10n::t("notify.autostart_failed", {{"error", result.error()}}));
}

void apply_locale(platform::App& app, const std::string& setting) {
    const std::string code = l10n::resolve(app, setting);
    if (l10n::set_locale(code)) {
        logging::info(logging::kSettings, "[i18n] locale: setting={} -> {}", setting, code);
        tray::refresh_texts(app);
    }
    if (auto sent = app.shell().emit("locale-changed", code); !sent)
        logging::error(logging::kSettings, "[i18n] emit locale-changed failed: {}", sent.error());
}

}  // namespace settings
