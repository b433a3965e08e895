#pragma once
// The desktop shell on GTK 3 and WebKitGTK: the window "main" with the settings page served
// from our own URI scheme, and the bridge between the page and the application's commands.
// No GTK header here: the application's modules include this file.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/asset_lookup.h"
#include "platform/bridge.h"
#include "platform/opener.h"
#include "platform/image.h"
#include "platform/shell.h"

namespace platform {

struct WindowSpec {
    std::string label = "main";
    std::string title;
    int width = 0, height = 0, min_width = 0, min_height = 0;
};

// The texts around the page's confirmation: the dialog's title (the window's when empty) and
// its buttons (GTK's own when empty).
struct ConfirmTexts {
    std::string title, cancel, accept;
};

class GtkShell final : public Shell {
public:
    // Initialises GTK on the calling thread, which becomes the main thread; fails with a text
    // when no display can be opened. From then on SIGTERM, SIGINT and SIGHUP call quit(0); one
    // that comes before run() waits in GLib and ends the loop as soon as it turns.
    static std::expected<std::unique_ptr<GtkShell>, std::string> create(WindowSpec spec,
                                                                       std::string version);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // Both before run().
    void set_hooks(ShellHooks hooks);
    // Page files; until set, a one-line placeholder page answers every path.
    void set_asset_lookup(AssetLookup lookup);
    // What opens a link the page hands over (already checked: http, https, mailto, tel);
    // GIO's default application unless replaced (tests).
    void set_link_opener(LinkOpener opener);
    // The window's icon.
    void set_window_icon(Image icon);
    // Asked each time the page asks for a confirmation, so the texts follow the language.
    void set_confirm_texts(std::function<ConfirmTexts()> texts);

    // Main thread. Creates the window (visible, centred, minimum size), loads the page, calls
    // hooks.setup; a setup error prints "Failed to setup app: {}" and ends with status 1.
    // Then runs the main loop until quit(). Returns the exit status.
    int run();

    // Any thread.
    std::expected<void, std::string> emit(const std::string& event,
                                          const nlohmann::ordered_json& payload) override;
    void show_main_window() override;
    // The same for a later launch of the program, given its startup-notification id (or none).
    void show_main_window_for_launch(std::string startup_id);
    void hide_main_window() override;
    void quit(int status) override;

    struct Impl;

private:
    GtkShell(WindowSpec spec, std::string version);
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
