#pragma once
// The script injected into our own pages at document start. It defines window.__WENDRIX__:
//   invoke(cmd, args)      -> Promise of the JSON reply; rejects with an Error whose message
//                             is exactly the back end's error text
//   listen(event, handler) -> Promise of a listener id; handler({event, id, payload})
//   unlisten(id)           -> Promise of null
//   _dispatch(event, json) -- the back end delivers events through it
// and hands primary-button link clicks that ask for a new window (target "_blank", or Ctrl or
// Shift held) on http, https, mailto and tel addresses to the shell's opener.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// The name of the script message handler the page posts to.
inline constexpr std::string_view kIpcHandler = "ipc";

std::string_view page_script();

// The JavaScript that delivers one event to the page. Plain ASCII whatever the payload holds:
// both the name and the serialised payload travel as JSON string literals.
std::string event_script(std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace platform
