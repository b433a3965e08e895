/*
 * Turns the text of a page's call into a checked command and arguments, picks the route for its
 * name, words the refusals and keeps the table of event listeners. A message is measured for depth
 * first, then parsed, and the read functions then take single arguments out of the result. Bad
 * input comes back as an error text in the `expected`, not as an exception. The listener table is
 * the only state kept between calls, and it has no lock.
 */
#include "platform/bridge_routes.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "util/json_limits.h"

namespace platform {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

using nlohmann::json;

// Walks a message that nests too deep without building it: finds the command's name and the
// argument in which the nesting first goes past the limit.
struct TooDeepSax : util::BuildNothingSax {
    // Containers open at this point: 1 directly inside the message object, 2 directly inside
    // "args".
    std::size_t depth = 0;
    std::string top_key;  // the latest key of the message object
    std::string arg_key;  // the latest key of the "args" object
    std::optional<std::string> cmd;
    bool too_deep = false;
    // Stays empty when the nesting passes the limit outside "args".
    std::optional<std::string> deep_arg;

    // Only the first crossing is recorded, so later deep arguments do not replace it. An "args"
    // that is an array has no keys, so "args" itself is named. The walk goes on after the crossing
    // because "cmd" may come after "args".
    bool open() {
        if (++depth > util::kMaxJsonDepth && !too_deep) {
            too_deep = true;
            if (top_key == "args") deep_arg = arg_key.empty() ? std::string("args") : arg_key;
        }
        return true;
    }
    bool close() {
        --depth;
        return true;
    }
    bool string(string_t& s) override {
        if (depth == 1 && top_key == "cmd") cmd = s;
        return true;
    }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool key(string_t& k) override {
        if (depth == 1) top_key = k;
        else if (depth == 2 && top_key == "args") arg_key = k;
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
};

// With "cmd" as "x" and the excess nesting under key "a" of "args", the text names argument `a`
// and command `x`. Without a usable command name or argument, the general text is returned.
std::string too_deep_refusal(std::string_view text) {
    TooDeepSax sax;
    json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, false);
    if (!sax.cmd || sax.cmd->empty() || !sax.deep_arg)
        return "invalid call: " + std::string(util::kTooDeepText);
    return invalid_args_text(*sax.deep_arg, *sax.cmd, util::kTooDeepText);
}

}  // namespace

// The application's list is searched first, so a name in it wins even if it starts with "plugin:".
// Otherwise "plugin:app|name" gives NotAllowed and "foo" gives NotFound.
Route route_for(std::string_view name, std::span<const std::string_view> commands) {
    if (std::ranges::find(commands, name) != commands.end()) return Route::AppCommand;
    if (!name.starts_with(kPluginPrefix)) return Route::NotFound;
    if (name == "plugin:app|version") return Route::AppVersion;
    if (name == "plugin:opener|open_url") return Route::OpenUrl;
    if (name == "plugin:event|listen") return Route::EventListen;
    if (name == "plugin:event|unlisten") return Route::EventUnlisten;
    return Route::NotAllowed;
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string not_allowed_text(std::string_view name) {
    return fmt::format("Command {} not allowed", name);
}

std::string foreign_page_text(std::string_view name) {
    return fmt::format("Command {} refused: the calling page is not the application's own", name);
}

std::string invalid_args_text(std::string_view arg, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", arg, command, reason);
}

std::expected<PageMessage, std::string> parse_page_message(std::string_view text) {
    // Copying a call recurses once per level: a deep one is refused before it is built.
    if (util::json_too_deep(text)) return std::unexpected(too_deep_refusal(text));
    // The `false` makes a syntax error yield a discarded value instead of throwing.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::unexpected("invalid call: not a JSON object");
    auto cmd = j.find("cmd");
    if (cmd == j.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
        return std::unexpected("invalid call: no command name");
    PageMessage m;
    m.cmd = cmd->get<std::string>();
    auto args = j.find("args");
    if (args != j.end() && !args->is_null()) {
        if (!args->is_object())
            return std::unexpected(
                fmt::format("invalid args for command {}: not a JSON object", m.cmd));
        m.args = std::move(*args);
    }
    return m;
}

bool is_own_page(std::string_view uri) { return uri.starts_with(kPageOrigin); }

std::expected<std::string, std::string> read_listen_event(const nlohmann::json& args) {
    auto e = args.find("event");
    if (e == args.end() || !e->is_string() || e->get_ref<const std::string&>().empty())
        return std::unexpected("invalid args for command plugin:event|listen: `event` must be a non-empty text");
    return e->get<std::string>();
}

std::expected<std::uint64_t, std::string> read_unlisten_id(const nlohmann::json& args) {
    auto id = args.find("id");
    // The unsigned test comes first because is_number_integer also holds for unsigned values, and
    // one above the int64 range would not survive the signed read below. Both -1 and 3.0 are
    // refused.
    if (id != args.end() && id->is_number_unsigned()) return id->get<std::uint64_t>();
    if (id != args.end() && id->is_number_integer() && id->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(id->get<std::int64_t>());
    return std::unexpected("invalid args for command plugin:event|unlisten: `id` must be a listener id");
}

std::expected<std::string, std::string> read_open_url(const nlohmann::json& args) {
    auto url = args.find("url");
    if (url == args.end() || !url->is_string())
        return std::unexpected("invalid args for command plugin:opener|open_url: `url` must be a text");
    return url->get<std::string>();
}

// Ids start at 1 and are not reused, even after `clear`, so a late `unlisten` from an earlier
// document cannot remove a newer listener.
std::uint64_t ListenerRegistry::listen(std::string event) {
    auto id = next_id_++;
    by_id_.emplace(id, std::move(event));
    return id;
}

// An unknown or already removed id changes nothing.
void ListenerRegistry::unlisten(std::uint64_t id) { by_id_.erase(id); }

// Several ids may hold the same event; it counts as listened to until the last of them is gone.
bool ListenerRegistry::has_listener(std::string_view event) const {
    for (const auto& [id, name] : by_id_)
        if (name == event) return true;
    return false;
}

void ListenerRegistry::clear() { by_id_.clear(); }

}  // namespace platform
