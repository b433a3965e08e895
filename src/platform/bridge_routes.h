#pragma once
// Which calls from the page go where: the application's commands, the four shell calls the
// page may use, and refusals. Pure logic, no GTK.
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

enum class Route {
    AppCommand,     // one of the application's commands: handed to its command handler
    AppVersion,     // "plugin:app|version"
    OpenUrl,        // "plugin:opener|open_url"
    EventListen,    // "plugin:event|listen"
    EventUnlisten,  // "plugin:event|unlisten"
    NotAllowed,     // any other "plugin:" name
    NotFound,       // any other name
};

// Exact, case-sensitive match; `commands` are the application's command names.
Route route_for(std::string_view name, std::span<const std::string_view> commands);

std::string not_found_text(std::string_view name);    // "Command {} not found"
std::string not_allowed_text(std::string_view name);  // a plug-in call outside the allow-list
std::string foreign_page_text(std::string_view name);  // a call from a page not of our scheme
// "invalid args `{}` for command `{}`: {}": an argument that cannot be read fails the call.
std::string invalid_args_text(std::string_view arg, std::string_view command, std::string_view reason);

// One message from the page: {"cmd": "<name>", "args": {...}}; missing or null args become {}.
// A message nested deeper than the JSON limit is refused before it is parsed, with the
// argument error of the argument that goes too deep.
struct PageMessage {
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
};
std::expected<PageMessage, std::string> parse_page_message(std::string_view text);

// The application's own pages: wendrix://localhost/…
inline constexpr std::string_view kScheme = "wendrix";
inline constexpr std::string_view kPageOrigin = "wendrix://localhost/";
inline constexpr std::string_view kStartUri = "wendrix://localhost/index.html";
bool is_own_page(std::string_view uri);

// Arguments of the shell calls.
std::expected<std::string, std::string> read_listen_event(const nlohmann::json& args);
std::expected<std::uint64_t, std::string> read_unlisten_id(const nlohmann::json& args);
std::expected<std::string, std::string> read_open_url(const nlohmann::json& args);

// The page's event subscriptions as the back end knows them: events nobody listens to are
// not sent. Main thread only; cleared when a new document is loaded.
class ListenerRegistry {
public:
    std::uint64_t listen(std::string event);
    void unlisten(std::uint64_t id);
    bool has_listener(std::string_view event) const;
    void clear();

private:
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, std::string> by_id_;
};

}  // namespace platform
