#pragma once
// The tray indicator: one icon with a two-item menu (show the settings window, quit), the
// state of the dictation as title, tooltip and image, today's word count as a tooltip, and the
// relabelling when the interface language changes.
//
// Any thread may call these; the work runs on the main thread, where the Ready-while-recording
// check is made too, so a Ready posted by a finished task never hides a recording that started
// meanwhile.
#include <cstdint>
#include <expected>
#include <string>

namespace platform {
class App;
struct TrayIconEvent;
}

namespace tray {

enum class TrayState : unsigned char { Ready = 0, Recording = 1, Processing = 2 };

inline constexpr const char* kTrayId = "wendrix-main-tray";

// "Ready", "Recording", "Processing": the names in log lines.
const char* debug_name(TrayState state);

// Main thread, once, from the start-up hook; an error aborts start-up.
std::expected<void, std::string> build_tray(platform::App& app);
void set_tray_state(platform::App& app, TrayState state);
// Today's word count as the tooltip. It stays while the tray is Ready (the Ready that closes
// the same dictation keeps it) until a new recording, recognition or language change.
void set_stats_tooltip(platform::App& app, std::uint64_t today_words);
void refresh_texts(platform::App& app);
void show_settings_window(platform::App& app);

// The handlers build_tray registers; the tray service calls them on the main thread.
void handle_menu_event(platform::App& app, const std::string& item_id);
void handle_icon_event(platform::App& app, const platform::TrayIconEvent& event);

// Forgets the stored menu, the last state and the statistics tooltip (tests).
void reset_state();

}  // namespace tray
