/*
 * Supplies the page's half of the bridge between page and program. The injected script wraps the
 * message channel in promises and keeps a map from listener id to handler, with the ids taken from
 * the replies to its listen command. Events travel the other way: the C++ side builds a call to
 * the script's dispatcher, which parses the payload and runs the handlers whose event name
 * matches.
 */
#include "platform/page_script.h"

namespace platform {

std::string_view page_script() {
    // Only `)js"` ends this literal, so the script may use quotes and parentheses freely. The
    // script returns early when the bridge object already exists, so a second injection into the
    // same document adds no second click listener. The returned view refers to static storage.
    static constexpr std::string_view kScript = R"js((function () {
  'use strict';
  if (window.__WENDRIX__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  const listeners = new Map();

  function asError(e) {
    if (e instanceof Error) return new Error(e.message);
    if (e && typeof e.message === 'string') return new Error(e.message);
    return new Error(String(e));
  }

  function invoke(cmd, args) {
    let sent;
    try {
      if (!channel) throw new Error('the shell bridge is not available');
      sent = channel.postMessage(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args }));
    } catch (e) {
      return Promise.reject(asError(e));
    }
    return Promise.resolve(sent).then(
      (text) => (typeof text === 'string' ? JSON.parse(text) : null),
      (e) => { throw asError(e); });
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen: handler must be a function');
    const id = await invoke('plugin:event|listen', { event: String(event) });
    listeners.set(id, { event: String(event), handler });
    return id;
  }

  function unlisten(id) {
    listeners.delete(id);
    return invoke('plugin:event|unlisten', { id });
  }

  function dispatch(event, payloadText) {
    let payload;
    try { payload = JSON.parse(payloadText); } catch (e) { return; }
    for (const [id, l] of Array.from(listeners)) {
      if (l.event !== event) continue;
      try { l.handler({ event, id, payload }); } catch (e) { setTimeout(() => { throw e; }); }
    }
  }

  Object.defineProperty(window, '__WENDRIX__', {
    value: Object.freeze({ invoke, listen, unlisten, _dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false,
  });

  // Links that ask for a new window go to the system's default application.
  const external = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const path = typeof e.composedPath === 'function' ? e.composedPath() : [e.target];
    const a = path.find((n) => n instanceof HTMLAnchorElement || n instanceof HTMLAreaElement);
    if (!a || !a.hasAttribute('href') || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href); } catch (err) { return; }
    if (!external.includes(url.protocol)) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
)js";
    return kScript;
}

std::string event_script(std::string_view event, const nlohmann::ordered_json& payload) {
    using nlohmann::json;
    // The default strict handler makes dump throw on invalid UTF-8; this one puts U+FFFD in its
    // place, so a bad byte does not stop the event.
    const auto handler = json::error_handler_t::replace;
    // The payload is encoded twice: into JSON text here, then into a string literal below. A
    // payload {"a":1} is sent as "{\"a\":1}", and JSON.parse in the dispatcher turns it back into
    // an object.
    const std::string payload_text = payload.dump(-1, ' ', false, handler);
    // ensure_ascii: no raw U+2028/U+2029 or any other byte the script parser could trip on.
    return "window.__WENDRIX__&&window.__WENDRIX__._dispatch(" +
           json(std::string(event)).dump(-1, ' ', true, handler) + "," +
           json(payload_text).dump(-1, ' ', true, handler) + ");";
}

}  // namespace platform
