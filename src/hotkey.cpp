/*
 * Keeps one global shortcut registered and passes its presses and releases to the managed
 * handlers. A change parses the text, moves to the main thread, registers the new combination and
 * only then releases the old one. REGISTERED, guarded by its mutex, remembers what is registered,
 * so other threads can ask for it without touching the shortcut service.
 */
#include "hotkey.h"

#include <future>

#include "l10n.h"
#include "log.h"
#include "notify.h"
#include "platform/app.h"
#include "platform/runtime.h"
#include "util/text.h"

namespace hotkey {

RegisteredSlot REGISTERED;

namespace {

constexpr std::string_view kTarget = "wendrix_lib::hotkey";

std::optional<std::string> registered_text() {
    std::lock_guard lock(REGISTERED.mu);
    if (!REGISTERED.value) return std::nullopt;
    return REGISTERED.value->normalized;
}

std::optional<Registered> take_registered() {
    std::lock_guard lock(REGISTERED.mu);
    return std::exchange(REGISTERED.value, std::nullopt);
}

void store_registered(std::optional<Registered> entry) {
    std::lock_guard lock(REGISTERED.mu);
    REGISTERED.value = std::move(entry);
}

std::expected<void, std::string> apply_on_main(platform::App& app, const std::string& text) {
    auto parsed = parse_hotkey(text);
    if (!parsed) return std::unexpected(parsed.error());
    const std::string norm = normalized(text);
    auto& service = app.shortcuts();

    // Matching text is not enough: the service must also still hold the shortcut, otherwise it is
    // registered again.
    if (registered_text() == norm && service.is_registered(*parsed)) return {};

    std::optional<Registered> previous = take_registered();
    auto registered = service.register_shortcut(
        *parsed, [&app](const platform::Shortcut& s, platform::KeyState state) { handle_shortcut(app, s, state); });
    if (!registered) {
        // The old shortcut has not been unregistered at this point, so putting its entry back
        // keeps the record true and the old combination working.
        if (previous) store_registered(std::move(previous));
        return std::unexpected(
            l10n::t("notify.hotkey.register_failed", {{"hotkey", text}, {"error", registered.error()}}));
    }
    // Two spellings of one combination ("Ctrl+A", "CmdOrCtrl+A") share one grab: unregistering
    // the old one would take the new one with it.
    if (previous && !(previous->shortcut == *parsed)) (void)service.unregister(previous->shortcut);
    store_registered(Registered{norm, *parsed, text});
    logging::info(kTarget, "[hotkey] hotkey registered: {}", text);
    return {};
}

}  // namespace

std::expected<platform::Shortcut, std::string> parse_hotkey(const std::string& text) {
    auto parsed = platform::parse_shortcut(util::trim(text));
    if (!parsed) return std::unexpected(l10n::t("notify.hotkey.parse", {{"hotkey", text}, {"error", parsed.error()}}));
    return parsed;
}

// Trims and upper-cases each part between plus signs: "ctrl + a" becomes "CTRL+A". Aliases are not
// resolved, so "CmdOrCtrl+A" and "Ctrl+A" stay different here.
std::string normalized(std::string_view text) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t plus = text.find('+', start);
        const std::string_view part = text.substr(start, plus == std::string_view::npos ? plus : plus - start);
        out += util::upper(util::trim(part));
        if (plus == std::string_view::npos) break;
        out += '+';
        start = plus + 1;
    }
    return out;
}

std::expected<void, std::string> apply_hotkey(platform::App& app, const std::string& text) {
    auto& runtime = app.runtime();
    // A direct call is needed here: waiting on the main thread for a task queued to that same
    // thread would never end.
    if (runtime.on_main_thread()) return apply_on_main(app, text);
    // The service is the main thread's: every change runs there, in turn, so no shortcut is
    // left registered without being recorded.
    auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto result = done->get_future();
    runtime.run_on_main([&app, text, done] { done->set_value(apply_on_main(app, text)); });
    return result.get();
}

std::optional<std::string> registered_hotkey() {
    std::lock_guard lock(REGISTERED.mu);
    if (!REGISTERED.value) return std::nullopt;
    return REGISTERED.value->text;
}

// Returns the hotkey to use and a notice for the user. A valid saved text comes back without a
// notice, the fallback comes with one, and if neither parses there is only the notice.
std::pair<std::optional<std::string>, std::optional<std::string>> startup_hotkey(
    const std::string& saved, const std::string& fallback) {
    if (parse_hotkey(saved)) return {saved, std::nullopt};
    if (parse_hotkey(fallback))
        return {fallback, l10n::t("notify.hotkey.startup_invalid", {{"hotkey", fallback}})};
    return {std::nullopt, l10n::t("notify.hotkey.startup_none")};
}

void handle_shortcut(platform::App& app, const platform::Shortcut&, platform::KeyState state) {
    auto handlers = app.state<Handlers>();
    if (!handlers) return;
    // Any state other than Pressed is treated as a release. An unset handler is skipped.
    const auto& fn = state == platform::KeyState::Pressed ? handlers->on_pressed : handlers->on_released;
    if (fn) fn(app);
}

void notify(platform::App& app, const std::string& body) { notify::notify(app, body); }

}  // namespace hotkey
