/*
 * Keeps the tray icon in step with the dictation state, today's word count and the interface
 * language. The public setters hand a closure to the main thread, where the apply functions do the
 * work. build_tray stores the menu that apply_texts later relabels, and apply_state remembers the
 * last state so that a language change can show it again. The menu and the last state each have a
 * mutex; the tooltip flag has none and relies on staying on the main thread.
 */
#include "tray.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "l10n.h"
#include "log.h"
#include "platform/app.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "recorder/recorder.h"
#include "tray_icon.h"

namespace tray {
namespace {

constexpr std::string_view kTarget = "wendrix_lib::tray";
constexpr const char* kShowItem = "show-settings";
constexpr const char* kQuitItem = "quit";
constexpr const char* kProduct = "Wendrix";

// Each mutex is held for a copy or a store only, never across a call into the tray service.
std::mutex TRAY_MENU_MU;
// Set by build_tray and kept for relabelling; null before that and after reset_state.
std::shared_ptr<platform::TrayMenu> TRAY_MENU;
std::mutex LAST_STATE_MU;
// Empty until a state is first applied; apply_texts then takes Ready.
std::optional<TrayState> LAST_STATE;
// Whether the tooltip now shows today's word count (main thread only).
bool STATS_TOOLTIP_SHOWN = false;

struct Look {
    std::string title;
    std::string tooltip;
};

// Title and tooltip for a state. The texts are looked up at each call, so they follow the current
// language; Ready has no title and shows the untranslated product name.
Look look_of(TrayState state) {
    switch (state) {
        case TrayState::Recording: return {"●", l10n::t("tray.state.recording")};
        case TrayState::Processing: return {"…", l10n::t("tray.state.processing")};
        case TrayState::Ready: break;
    }
    return {"", kProduct};
}

// Drawing an image takes milliseconds, too long for the main thread at each key press and
// release: the three are drawn once, at the first use (the tray's start).
const platform::Image& image_of(TrayState state) {
    // The order here is Ready, Recording, Processing, and the indexes in the switch below depend
    // on it.
    static const std::array<platform::Image, 3> images{
        tray_image(TrayState::Ready), tray_image(TrayState::Recording), tray_image(TrayState::Processing)};
    switch (state) {
        case TrayState::Recording: return images[1];
        case TrayState::Processing: return images[2];
        case TrayState::Ready: break;
    }
    return images[0];
}

// With no recorder registered in the application, nothing counts as being recorded.
bool recording(platform::App& app) {
    auto rec = app.state<recorder::Recorder>();
    return rec && rec->is_recording();
}

// Main thread only. A Ready that arrives during a recording is dropped before anything is stored,
// so neither the icon nor the remembered state changes.
void apply_state(platform::App& app, TrayState state) {
    if (state == TrayState::Ready && recording(app)) return;
    auto icon = app.tray().find(kTrayId);
    if (!icon) {
        logging::error(kTarget, "[tray] indicator: tray `{}` not found", kTrayId);
        return;
    }
    {
        // Stored before the icon is touched: if a call below fails, the next language change
        // applies this state again.
        std::lock_guard lock(LAST_STATE_MU);
        LAST_STATE = state;
    }
    const Look look = look_of(state);
    icon->set_image(image_of(state));
    if (auto set = icon->set_title(look.title); !set) {
        logging::error(kTarget, "[tray] set_title failed: {}", set.error());
        return;
    }
    // The Ready that closes a counted dictation keeps today's count in view.
    const bool keep_stats = state == TrayState::Ready && STATS_TOOLTIP_SHOWN;
    // Recording and Processing clear the flag and write their own tooltip. In the order Recording,
    // word count, Ready, the count sets the flag again and the Ready leaves its text in place.
    if (!keep_stats) {
        STATS_TOOLTIP_SHOWN = false;
        if (auto set = icon->set_tooltip(look.tooltip); !set) {
            logging::error(kTarget, "[tray] set_title failed: {}", set.error());
            return;
        }
    }
    logging::info(kTarget, "[tray] state -> {}", debug_name(state));
}

// Main thread only. The flag is raised only after the tooltip was accepted; after a failure the
// next Ready writes the product name as usual, unless an earlier count had already raised it.
void apply_stats_tooltip(platform::App& app, std::uint64_t words) {
    auto icon = app.tray().find(kTrayId);
    if (!icon) return;
    const std::string text =
        l10n::t("tray.stats_tooltip", {{"today", l10n::t("tray.today")}, {"words", l10n::plural("tray.words", words)}});
    if (auto set = icon->set_tooltip(text); !set) {
        logging::error(kTarget, "[tray] set_tooltip failed: {}", set.error());
        return;
    }
    STATS_TOOLTIP_SHOWN = true;
}

// Main thread only. Relabels the menu items, then runs the last state through apply_state again to
// renew title and tooltip.
void apply_texts(platform::App& app) {
    std::shared_ptr<platform::TrayMenu> menu;
    {
        // The copied pointer keeps the menu alive while its items are relabelled without the lock,
        // even if reset_state drops the stored one meanwhile.
        std::lock_guard lock(TRAY_MENU_MU);
        menu = TRAY_MENU;
    }
    if (menu) {
        for (const auto& [id, key] : {std::pair{kShowItem, "tray.menu.show"}, std::pair{kQuitItem, "tray.menu.quit"}}) {
            if (!menu->has_item(id)) continue;
            if (auto set = menu->set_item_text(id, l10n::t(key)); !set)
                logging::error(kTarget, "[tray] refresh item {}: {}", id, set.error());
        }
    }
    std::optional<TrayState> last;
    {
        std::lock_guard lock(LAST_STATE_MU);
        last = LAST_STATE;
    }
    // The state's own tooltip, in the new language, replaces a statistics tooltip.
    STATS_TOOLTIP_SHOWN = false;
    // With the flag still set, a Ready here would skip the tooltip and leave the count in the old
    // language.
    apply_state(app, last.value_or(TrayState::Ready));
}

}  // namespace

const char* debug_name(TrayState state) {
    switch (state) {
        case TrayState::Recording: return "Recording";
        case TrayState::Processing: return "Processing";
        case TrayState::Ready: break;
    }
    return "Ready";
}

std::expected<void, std::string> build_tray(platform::App& app) {
    auto& service = app.tray();
    auto menu = service.create_menu({{kShowItem, l10n::t("tray.menu.show")}, {kQuitItem, l10n::t("tray.menu.quit")}});
    if (!menu) return std::unexpected(menu.error());
    {
        std::lock_guard lock(TRAY_MENU_MU);
        TRAY_MENU = *menu;
    }
    // A copy, because image_of returns a reference to the cached image and the spec is moved into
    // the service.
    platform::Image image = image_of(TrayState::Ready);
    if (!image.valid()) return std::unexpected(std::string("tray icon: the drawn image is empty"));
    // The left button is left to handle_icon_event, which opens the settings window, so the menu
    // must not open on it. Both handlers hold the application by reference, so it must outlive the
    // icon.
    platform::TrayIconSpec spec{
        .id = kTrayId,
        .image = std::move(image),
        .menu = *menu,
        .menu_on_left_click = false,
        .tooltip = kProduct,
        .on_menu = [&app](const std::string& id) { handle_menu_event(app, id); },
        .on_icon = [&app](const platform::TrayIconEvent& e) { handle_icon_event(app, e); },
    };
    return service.build(std::move(spec));
}

// The state travels by value but the application by reference, so the application must still exist
// when the closure runs. The same holds for the two functions below.
void set_tray_state(platform::App& app, TrayState state) {
    app.runtime().run_on_main([&app, state] { apply_state(app, state); });
}

void set_stats_tooltip(platform::App& app, std::uint64_t today_words) {
    app.runtime().run_on_main([&app, today_words] { apply_stats_tooltip(app, today_words); });
}

void refresh_texts(platform::App& app) {
    app.runtime().run_on_main([&app] { apply_texts(app); });
}

void show_settings_window(platform::App& app) { app.shell().show_main_window(); }

// An id that belongs to neither item is ignored.
void handle_menu_event(platform::App& app, const std::string& item_id) {
    if (item_id == kQuitItem) {
        app.shell().quit(0);
    } else if (item_id == kShowItem) {
        show_settings_window(app);
    }
}

void handle_icon_event(platform::App& app, const platform::TrayIconEvent& event) {
    using E = platform::TrayIconEvent;
    // Only the release counts, so a press and a release reported as two events open the window
    // once.
    if (event.kind == E::Kind::Click && event.button == E::Button::Left && event.released) show_settings_window(app);
}

// Clears this module's own state only; an icon already built stays with the tray service. The flag
// is written without a lock, so no main-thread work may run at the same time.
void reset_state() {
    {
        std::lock_guard lock(TRAY_MENU_MU);
        TRAY_MENU.reset();
    }
    {
        std::lock_guard lock(LAST_STATE_MU);
        LAST_STATE.reset();
    }
    STATS_TOOLTIP_SHOWN = false;
}

}  // namespace tray
