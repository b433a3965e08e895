// The start-up hook and the window-event hook.
#include <filesystem>

#include "accessibility.h"
#include "hotkey.h"
#include "l10n.h"
#include "lib.h"
#include "model_download/downloader.h"
#include "asr/local_asr.h"
#include "log.h"
#include "notify.h"
#include "platform/app.h"
#include "platform/paths.h"
#include "settings.h"
#include "tray.h"

namespace lib {

namespace fs = std::filesystem;

// When the data directory is unknown, start-up goes on with a relative path, which resolves
// against the process's working directory.
fs::path model_dir(platform::App& app) {
    const fs::path tail = fs::path("models") / "parakeet-tdt-0.6b-v3";
    auto data = app.paths().app_data_dir();
    if (!data) {
        logging::warn(logging::kLib, "[setup] app_data_dir failed ({}) — using relative model dir", data.error());
        return tail;
    }
    return *data / tail;
}

// A failed tray build is the one error handed back to the caller; hotkey trouble is logged and
// shown as a notice, and start-up still succeeds. The managed objects are registered first, and
// the locale is set before the tray is built and before a notice can go out.
std::expected<void, std::string> setup_app(platform::App& app) {
    // "[setup] Wendrix starting" is written by run, as the first line of the run.
    const fs::path models = model_dir(app);
    logging::info(logging::kLib, "[setup] local model dir: {}", models.string());
    app.manage(std::make_shared<local_asr::LocalAsr>(models));
    app.manage(std::make_shared<model_download::ModelDownloader>());

    // This one record supplies the locale, the autostart flag and the hotkey used below.
    const settings::Settings stored = settings::load_settings_without_token(app);
    const std::string code = l10n::resolve(app, stored.locale);
    l10n::set_locale(code);
    logging::info(logging::kLib, "[i18n] locale setting={} -> {}", stored.locale, code);

    if (auto built = tray::build_tray(app); !built) return std::unexpected(built.error());

    if (accessibility::is_trusted(app)) {
        logging::info(logging::kLib, "[accessibility] trusted: ввод с клавиатуры разрешён");
    } else {
        accessibility::ffi::prompt(app);
        logging::warn(logging::kLib,
                      "[accessibility] нет разрешения — показан системный промпт (Специальные возможности)");
    }

    (void)settings::sync_autostart(app, stored.autostart);

    // The two results are independent: a warning may come with a usable hotkey, so each is tested
    // on its own and the warning is shown before the hotkey is applied.
    auto [chosen, warning] = hotkey::startup_hotkey(stored.hotkey, settings::Settings::default_record().hotkey);
    if (warning) {
        logging::warn(logging::kLib, "[setup] {} (в store: «{}»)", *warning, stored.hotkey);
        notify::notify(app, *warning);
    }
    if (chosen) {
        // A hotkey that can't be applied leaves the application running without it, and the user
        // is told why.
        if (auto applied = hotkey::apply_hotkey(app, *chosen); !applied) {
            logging::error(logging::kLib, "[setup] {}", applied.error());
            notify::notify(app, applied.error());
        }
    }
    return {};
}

void handle_window_event(platform::Shell& shell, platform::WindowEvent& event) {
    // Other event kinds leave with `prevent_close` untouched.
    if (event.kind != platform::WindowEventKind::CloseRequested) return;
    // Closing only hides: the tray brings the same window back.
    event.prevent_close = true;
    shell.hide_main_window();
}

}  // namespace lib
