/*
 * Records a trial dictation for the page and sends back the recognised text or an error. Start and
 * stop share the atomics of TestPanel: active marks a test that still awaits its stop,
 * owns_recording tells whether the recorder is still the test's, and the sequence numbers tie a
 * late answer to its test. Stop hands the audio to a pool job, which recognises it and emits the
 * result. The hotkey uses the same recorder and can take the recording over in between.
 */
#include "dictation/test_panel.h"

#include <chrono>

#include "asr/provider.h"
#include "asr/transcribe.h"
#include "dictation/dispatch.h"
#include "dictation/text.h"
#include "error_msg.h"
#include "l10n.h"
#include "log.h"
#include "platform/app.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "recorder/recorder.h"
#include "settings.h"
#include "tray.h"

namespace test_panel {
namespace {

constexpr std::string_view kTarget = "wendrix_lib::test_panel";
using tray::TrayState;

// For tests that end before recognition begins, hence a latency of 0.
DictationResult failed(std::uint64_t seq, std::string error) { return {seq, false, {}, std::move(error), 0}; }

}  // namespace

// One of text and error is null and the other a string, depending on ok. An empty recognised text
// stays "" and does not turn into null.
nlohmann::ordered_json to_json(const DictationResult& r) {
    nlohmann::ordered_json j;
    j["seq"] = r.seq;
    j["ok"] = r.ok;
    j["text"] = r.ok ? nlohmann::ordered_json(r.text) : nlohmann::ordered_json(nullptr);
    j["error"] = r.ok ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.error);
    j["latencyMs"] = r.latency_ms;
    return j;
}

std::expected<std::uint64_t, std::string> start_test_dictation(platform::App& app, TestPanel& panel) {
    auto rec = app.state<recorder::Recorder>();
    if (!rec) return std::unexpected(l10n::t("notify.test.record_failed"));
    // Starting again during a test replaces it: the old audio is thrown away and a new recording
    // begins under a new number.
    if (rec->is_recording()) {
        // Only a recording a test started may be dropped; a hotkey's is never taken.
        if (!panel.owns_recording) return std::unexpected(l10n::t("notify.test.hotkey_busy"));
        (void)rec->stop();
        panel.owns_recording = false;
    }
    const settings::Settings s = settings::load_settings_without_token(app);
    if (auto started = rec->start(app, s.input_device); !started) {
        logging::error(kTarget, "[test-panel] start failed: {}", recorder::display_text(started.error()));
        return std::unexpected(error_msg::microphone(started.error()));
    }
    // The flags are set only after the recorder has started, so a failed start neither claims a
    // recording nor uses up a number.
    panel.active = true;
    panel.owns_recording = true;
    // Pre-increment makes the first test number 1; 0 in current_seq means that none has started
    // yet.
    const std::uint64_t seq = ++panel.next_seq;
    panel.current_seq = seq;
    tray::set_tray_state(app, TrayState::Recording);
    logging::info(kTarget, "[test-panel] test dictation started (seq {})", seq);
    return seq;
}

std::expected<void, std::string> stop_test_dictation(platform::App& app, TestPanel& panel, StopMode mode) {
    // The exchange tests and clears the flag in one step, so of two stops for the same test only
    // one gets through and the other is told that nothing is running.
    if (!panel.active.exchange(false)) return std::unexpected(l10n::t("notify.test.not_running"));
    const std::uint64_t seq = panel.current_seq;
    auto rec = app.state<recorder::Recorder>();
    // A recording the hotkey took over (or started since) is not ours to stop.
    auto stopped = (panel.owns_recording.exchange(false) && rec) ? rec->stop() : std::nullopt;
    if (mode == StopMode::Discard) {
        // A hotkey dictation that took the recording over keeps the tray.
        if (stopped) tray::set_tray_state(app, TrayState::Ready);
        logging::info(kTarget, "[test-panel] test dictation discarded (seq {})", seq);
        return {};
    }
    // The call itself still succeeds. From here on failures reach the page as an event carrying
    // the sequence number, not as the return value.
    if (!stopped) {
        tray::set_tray_state(app, TrayState::Ready);
        emit(app, failed(seq, l10n::t("notify.test.record_failed")));
        return {};
    }
    logging::info(kTarget, "[test-panel] stopped: {:.2f} s, WAV {} bytes (seq {})",
                  std::chrono::duration<double>(stopped->duration).count(), stopped->wav.size(), seq);

    auto [s, token_known] = settings::load_settings_cached(app);
    // An unknown token is no proof of incomplete settings, so in that case the pool job decides
    // after asking the credential store.
    if (token_known && !hotkey::provider_settings_complete(s)) {
        tray::set_tray_state(app, TrayState::Ready);
        emit(app, failed(seq, l10n::t("notify.settings_incomplete")));
        return {};
    }
    tray::set_tray_state(app, TrayState::Processing);
    FinishJob job{s.provider, s.endpoint, s.token, s.model, s.language, std::move(stopped->wav), seq};
    // The lambda is mutable so that the job, audio included, can be moved on instead of copied. It
    // keeps a reference to app, which must outlive the task.
    app.runtime().spawn_blocking([&app, job = std::move(job), token_known]() mutable {
        if (!token_known) {
            // The credential cache was still empty at the stop: read the token here.
            auto token = hotkey::late_token(app, job.provider, job.endpoint);
            if (!token) {
                tray::set_tray_state(app, TrayState::Ready);
                emit(app, failed(job.seq, token.error()));
                return;
            }
            job.token = std::move(*token);
        }
        finish_test_dictation(app, std::move(job));
    });
    return {};
}

void finish_test_dictation(platform::App& app, FinishJob job) {
    const asr::Provider provider = asr::Provider::from_str(job.provider);
    const auto began = std::chrono::steady_clock::now();
    auto result = asr::transcribe(app, provider, job.endpoint, job.token, job.model, job.language, job.wav);
    // Measured for failures as well, and without the time a late token read took before this
    // function.
    const auto latency = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());

    DictationResult out;
    if (result) {
        logging::info(kTarget, "[test-panel] recognized (seq {}, {} ms): «{}»", job.seq, latency,
                      dictation::log_safe(*result));
        out = {job.seq, true, std::move(*result), {}, latency};
    } else {
        const std::string text = asr::to_string(result.error());
        logging::error(kTarget, "[test-panel] error (seq {}): {}", job.seq, text);
        out = {job.seq, false, {},
               result.error().kind == asr::AsrError::Kind::NoSpeech ? l10n::t("notify.asr.no_speech")
                                                                     : l10n::t("notify.asr.failed", {{"error", text}}),
               latency};
    }
    auto panel = app.state<TestPanel>();
    // Without a panel the job compares against its own number and so counts as current. Otherwise,
    // if test 4 has started while test 3 was being recognised, 3 < 4 and the result is only
    // logged.
    const std::uint64_t current = panel ? panel->current_seq.load() : job.seq;
    if (job.seq < current) logging::info(kTarget, "[test-panel] dropping stale result (seq {}, current {})", job.seq, current);
    else emit(app, out);
    tray::set_tray_state(app, TrayState::Ready);
}

void emit(platform::App& app, const DictationResult& result) {
    // A failed send is logged and not repeated, so the page gets no result for that test.
    if (auto sent = app.shell().emit("dictation-test-result", to_json(result)); !sent)
        logging::error(kTarget, "[test-panel] emit failed: {}", sent.error());
}

}  // namespace test_panel
