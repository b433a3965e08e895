// The program's entry into the desktop shell: the log facility, the services in their order,
// the managed state, the hooks, the context thread and the event loop.
#include "lib.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "commands.h"
#include "dictation/dispatch.h"
#include "dictation/test_panel.h"
#include "dictation/typing_line.h"
#include "hotkey.h"
#include "l10n.h"
#include "log.h"
#include "notify.h"
#include "page_assets.h"
#include "platform/linux/accessibility_x11.h"
#include "platform/app.h"
#include "platform/paths.h"
#include "platform/linux/audio_pulse.h"
#include "platform/linux/autostart_xdg.h"
#include "platform/linux/credentials_libsecret.h"
#include "platform/linux/glib_log.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/http_curl.h"
#include "platform/linux/typer/keyboard_xtest.h"
#include "platform/linux/notifier_libnotify.h"
#include "platform/linux/open_files.h"
#include "platform/linux/paths_xdg.h"
#include "platform/linux/runtime_glib.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/hotkey/shortcuts_x11.h"
#include "platform/linux/store_json.h"
#include "platform/linux/tray_sni.h"
#include "recorder/recorder.h"
#include "settings.h"
#include "tray_icon.h"

namespace lib {
namespace {

// What the shell is built from: the window and the version the page asks for.
struct Context {
    platform::WindowSpec window;
    std::string version;
};

Context build_context() {
    return {
        .window = {.label = "main", .title = "Wendrix — Настройки", .width = 720, .height = 560,
                   .min_width = 640, .min_height = 480},
        .version = WENDRIX_VERSION,
    };
}

[[noreturn]] void fatal(const std::string& message, int status = 1) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
Context build_context_on_own_thread() {
    struct Job {
        std::optional<Context> context;
        std::string error;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8388608);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* j = static_cast<Job*>(arg);
            try {
                j->context = build_context();
            } catch (const std::exception& e) {
                j->error = e.what();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.context) fatal("the generated application context failed during its creation: " + job.error, 101);
    return std::move(*job.context);
}

// A later launch: the running copy shows its window (or did not answer), and this process ends
// having written nothing of its own but a line to standard output.
[[noreturn]] void end_later_launch(const platform::SingleInstance& instance) {
    logging::configure({});
    int status = 0;
    if (instance.role() == platform::SingleInstance::Role::Handed) {
        logging::info(logging::kLib, "[setup] Wendrix is already running — its window is shown");
    } else {
        logging::error(logging::kLib, "[setup] Wendrix is already running but did not answer: {}", instance.detail());
        status = 1;
    }
    std::fflush(stdout);
    std::_Exit(status);
}

logging::Config log_config(const platform::Paths& paths) {
    logging::Config config;
    if (auto dir = paths.app_log_dir()) config.file = *dir / "wendrix.log";
    return config;
}

}  // namespace

int run() {
    // A closed standard output must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    // One copy per session, settled before this one has a log, a tray, a hotkey or a file.
    auto instance = platform::SingleInstance::claim(platform::kAppIdentifier);
    if (instance->role() == platform::SingleInstance::Role::Handed ||
        instance->role() == platform::SingleInstance::Role::NoAnswer)
        end_later_launch(*instance);

    auto paths = platform::make_xdg_paths();
    logging::configure(log_config(*paths));
    // The run's first line, before anything else of the start (the open-file limit, GLib's own
    // records, the services) can write one: readers look for it to find where a run begins.
    logging::info(logging::kLib, "[setup] Wendrix starting");
    platform::route_glib_logs();
    (void)platform::raise_open_file_limit();  // before the pools size themselves by it
    if (instance->role() == platform::SingleInstance::Role::Unchecked)
        logging::warn(logging::kLib, "[setup] cannot check for a running copy on the session bus ({}) — starting anyway",
                      instance->detail());

    // The services in their order: the opener lives in the shell's bridge; the global hotkey
    // service needs the main loop's context and comes after the shell.
    auto store = platform::make_json_store_service([p = paths.get()] { return p->app_data_dir(); });
    auto notifier = platform::make_libnotify_notifier();
    auto autostart = platform::make_xdg_autostart();
    auto credentials =
        platform::make_libsecret_credentials(settings::credentials_limit(*store).value_or(platform::kCredentialsCallLimit));
    auto accessibility = platform::make_x11_accessibility();
    auto audio = platform::make_pulse_audio();
    auto http = platform::make_curl_http();
    auto keyboard = platform::make_xtest_keyboard();

    const Context context = build_context_on_own_thread();
    auto shell = platform::GtkShell::create(context.window, context.version);
    if (!shell) fatal("error while running Wendrix application: " + shell.error());
    // GTK is initialised on this thread now: it is the main thread of the runtime too.
    auto runtime = platform::make_glib_runtime(platform::kWorkerThreads, platform::kBlockingThreadCap);
    auto shortcuts = platform::make_x11_shortcuts();
    keyboard->start();
    auto tray = platform::make_sni_tray();
    (*shell)->set_window_icon(tray::window_icon());
    instance->on_activate([s = shell->get()](const std::string& startup_id) { s->show_main_window_for_launch(startup_id); });

    platform::App app(platform::Services{
        .runtime = runtime.get(),
        .store = store.get(),
        .paths = paths.get(),
        .notifier = notifier.get(),
        .credentials = credentials.get(),
        .autostart = autostart.get(),
        .accessibility = accessibility.get(),
        .shell = shell->get(),
        .audio = audio.get(),
        .http = http.get(),
        .shortcuts = shortcuts.get(),
        .keyboard = keyboard.get(),
        .tray = tray.get(),
    });
    app.manage(std::make_shared<recorder::Recorder>());
    app.manage(std::make_shared<test_panel::TestPanel>());
    app.manage(std::make_shared<dictation::TypingLine>(*runtime));
    // The hotkey module only registers; its key events drive the dictation.
    app.manage(std::make_shared<hotkey::Handlers>(hotkey::Handlers{hotkey::on_pressed, hotkey::on_released}));
    app.manage(std::make_shared<settings::PageToken>());
    // The dictation reads the token on the main thread from the credential cache: fill it now,
    // off the main thread (the keyring may wait on an unlock prompt).
    runtime->spawn_blocking([&app] { (void)settings::load_settings(app); });
    app.manage(std::make_shared<platform::SerialQueue>(*runtime));

    (*shell)->set_asset_lookup(page_assets::asset_lookup());
    // The page's one confirmation asks before the local model is deleted.
    (*shell)->set_confirm_texts([] {
        return platform::ConfirmTexts{notify::kTitle, l10n::t("settings.model.cancel"),
                                      l10n::t("settings.model.delete")};
    });
    (*shell)->set_hooks({
        .commands = commands::names(),
        .invoke = [&app](const platform::Call& call) { return commands::handle_invoke(app, call); },
        .setup = [&app] { return setup_app(app); },
        .window_event = handle_window_event,
    });
    const int status = (*shell)->run();
    // A Quit in the middle of a text leaves the keyboard as it found it.
    keyboard->stop();
    end_process(*runtime, status);
}

}  // namespace lib
