/*
 * Types a text through the platform keyboard after a delay, giving up at the first step that
 * fails. Each failure becomes an InsertError, and only one raised while typing can report text
 * already typed.
 */
#include "typer.h"

#include <limits>
#include <thread>
#include <utility>

#include "l10n.h"
#include "platform/accessibility.h"
#include "platform/app.h"
#include "platform/keyboard.h"
#include "platform/runtime.h"
#include "util/text.h"

namespace typer {

std::chrono::milliseconds delay_duration(std::uint64_t delay_ms) {
    using Rep = std::chrono::milliseconds::rep;
    // The clock's count is signed: without the cap, a huge delay would turn negative and not wait
    // at all.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
    return std::chrono::milliseconds(static_cast<Rep>(delay_ms > kMax ? kMax : delay_ms));
}

std::expected<void, InsertError> insert_text(platform::App& app, std::string_view text, std::uint64_t delay_ms) {
    if (util::trim(text).empty()) return {};
    // The checks come after the wait, so they see the state at the moment of typing.
    std::this_thread::sleep_for(delay_duration(delay_ms));
    // The application is ending: nothing is typed after Quit.
    if (app.runtime().stopping()) return {};
    // The cause is filled from the message before the message is moved away.
    auto failed = [](std::string message, std::size_t typed = 0, std::string cause = {}) {
        if (cause.empty()) cause = message;
        return std::unexpected(InsertError{std::move(message), typed, std::move(cause)});
    };
    if (!app.accessibility().is_trusted()) return failed(l10n::t("notify.typer.access_denied"));
    auto keyboard = app.keyboard().create();
    if (!keyboard) return failed(l10n::t("notify.typer.input_denied", {{"error", keyboard.error()}}));
    if (auto typed = (*keyboard)->type(text); !typed)
        return failed(l10n::t("notify.typer.text_failed", {{"error", typed.error().message}}), typed.error().typed,
                      typed.error().message);
    return {};
}

}  // namespace typer
