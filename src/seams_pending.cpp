// Seam until the tray indicator and the typer land: see seams_pending.h.
#include "seams_pending.h"

#include "recorder/recorder.h"
#include "platform/app.h"
#include "tray.h"
#include "typer.h"

namespace seams {
// The local static is built on first use and shared by every caller; they lock its mu themselves.
Journal& journal() {
    static Journal j;
    return j;
}
}  // namespace seams

namespace tray {

void set_tray_state(platform::App& app, TrayState state) {
    auto rec = app.state<recorder::Recorder>();
    // Ready is left out while a recording runs. The check comes before the journal's lock, so the
    // two mutexes are never held together.
    if (state == TrayState::Ready && rec && rec->is_recording()) return;
    // Indexed by the state's value, so the order must follow TrayState.
    const char* names[] = {"Ready", "Recording", "Processing"};
    auto& j = seams::journal();
    std::lock_guard lock(j.mu);
    j.tray.push_back(names[static_cast<int>(state)]);
}

void set_stats_tooltip(platform::App&, std::uint64_t words) {
    auto& j = seams::journal();
    std::lock_guard lock(j.mu);
    j.tray.push_back("tooltip " + std::to_string(words));
}

}  // namespace tray

namespace typer {

std::expected<void, std::string> insert_text(platform::App&, std::string_view text, std::uint64_t) {
    auto& j = seams::journal();
    std::lock_guard lock(j.mu);
    // While an error is set, insertions fail and their text is not journaled.
    if (j.typer_error) return std::unexpected(*j.typer_error);
    j.typed.emplace_back(text);
    return {};
}

}  // namespace typer
