#pragma once
// The tray indicator as start-up and the language switch see it.
//
// Seam: the tray icon and menu land with their own module; until then building succeeds
// without an icon and relabelling has nothing to relabel.
#include <cstdint>
#include <expected>
#include <string>

namespace platform { class App; }

namespace tray {

std::expected<void, std::string> build_tray(platform::App& app);
void refresh_texts(platform::App& app);

enum class TrayState : std::uint8_t { Ready = 0, Recording = 1, Processing = 2 };
void set_tray_state(platform::App& app, TrayState state);
void set_stats_tooltip(platform::App& app, std::uint64_t words);

}  // namespace tray
