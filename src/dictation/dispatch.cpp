/*
 * Carries one push-to-talk dictation from key press to typed text. The press starts the recorder;
 * the release stops it, snapshots the settings and hands both to a pool job. That job reads the
 * token if the release did not have it, waits for recognition, sends the text through the shared
 * typing line and counts what was typed. The tray icon follows along: Recording, Processing, then
 * Ready when the job ends.
 */
#include "dictation/dispatch.h"

#include <chrono>
#include <exception>
#include <future>
#include <memory>

#include "asr/provider.h"
#include "asr/transcribe.h"
#include "dictation/test_panel.h"
#include "dictation/text.h"
#include "dictation/typing_line.h"
#include "error_msg.h"
#include "hotkey.h"
#include "l10n.h"
#include "log.h"
#include "platform/app.h"
#include "platform/runtime.h"
#include "recorder/recorder.h"
#include "settings.h"
#include "stats/record.h"
#include "tray.h"
#include "typer.h"
#include "util/text.h"

namespace hotkey {
namespace {

constexpr std::string_view kTarget = "wendrix_lib::hotkey";
using tray::TrayState;

// The default text is looked up anew at each call, because C++ evaluates default arguments per
// call. Setting the tray to Ready here lets callers simply return afterwards.
void skip_incomplete(platform::App& app, const std::string& m = l10n::t("notify.settings_incomplete")) {
    logging::warn(kTarget, "[asr] skipped: {}", m);
    tray::set_tray_state(app, TrayState::Ready);
    notify(app, m);
}

// The text typed on the blocking pool, after the typing jobs of dictations recognised earlier.
// An error text, or the failure of the job itself (std::exception_ptr).
struct TypingOutcome {
    std::expected<void, typer::InsertError> result;
    // Empty unless the job threw. Test it before result: a job that threw leaves result
    // value-initialised, which for std::expected<void, …> reads as success.
    std::string job_failure;
};

// Blocks the caller until the text has been typed or has failed. Never call it from a job running
// on the typing line: the new job would wait behind its own caller. The promise sits in a
// shared_ptr because std::function needs a copyable callable and a promise can only be moved.
TypingOutcome type_in_turn(platform::App& app, std::string text, std::uint64_t delay_ms) {
    auto done = std::make_shared<std::promise<TypingOutcome>>();
    auto outcome = done->get_future();
    auto job = [&app, text = std::move(text), delay_ms, done] {
        try {
            done->set_value({typer::insert_text(app, text, delay_ms), {}});
        } catch (const std::exception& e) {
            done->set_value({{}, e.what()});
        }
    };
    // Without a managed TypingLine the job still runs, but nothing orders it against other typing
    // jobs.
    if (auto line = app.state<dictation::TypingLine>()) line->post(std::move(job));
    else app.runtime().spawn_blocking(std::move(job));
    return outcome.get();
}

}  // namespace

bool provider_settings_complete(const settings::Settings& s) {
    const asr::Provider p = asr::Provider::from_str(s.provider);
    if (p != asr::Provider::OpenAi && p != asr::Provider::Qwen) return true;
    // White space counts as missing: an endpoint of two blanks trims to nothing and makes the
    // settings incomplete.
    return !util::trim(s.endpoint).empty() && !util::trim(s.token).empty();
}

std::expected<std::string, std::string> late_token(platform::App& app, const std::string& provider,
                                                   const std::string& endpoint) {
    auto [now, readable] = settings::load_settings_checked(app);
    // Only the token comes from the fresh load. Provider and endpoint stay those of the job, so a
    // settings change made since the release cannot mix two configurations in this check.
    settings::Settings check;
    check.provider = provider;
    check.endpoint = endpoint;
    check.token = now.token;
    // A provider that needs no credentials passes here even with an empty token, whether or not
    // the store could be read.
    if (provider_settings_complete(check)) return now.token;
    // Filled in, as far as we can tell: the token is missing only because it could not be read.
    if (!readable && !util::trim(endpoint).empty()) return std::unexpected(l10n::t("notify.credentials_unreachable"));
    return std::unexpected(l10n::t("notify.settings_incomplete"));
}

void on_pressed(platform::App& app) {
    auto rec = app.state<recorder::Recorder>();
    if (!rec) return;
    // A running test recording ends up here too. The press leaves it alone, and the release then
    // stops it and dispatches it as a dictation.
    if (rec->is_recording()) {
        logging::warn(kTarget, "[hotkey] pressed while already recording — ignored");
        return;
    }
    // Starting needs only the input device, so the token is not requested on this path.
    const settings::Settings s = settings::load_settings_without_token(app);
    if (auto started = rec->start(app, s.input_device); !started) {
        logging::error(kTarget, "[hotkey] failed to start recording: {}", recorder::display_text(started.error()));
        notify(app, error_msg::microphone(started.error()));
        return;
    }
    tray::set_tray_state(app, TrayState::Recording);
    logging::info(kTarget, "[hotkey] recording started");
}

void on_released(platform::App& app) {
    auto rec = app.state<recorder::Recorder>();
    auto stopped = rec ? rec->stop() : std::nullopt;
    // Also reached after a press whose start failed: the key still comes up, but there is nothing
    // to dispatch.
    if (!stopped) {
        tray::set_tray_state(app, TrayState::Ready);
        logging::warn(kTarget, "[hotkey] released without active recording — ignored");
        return;
    }
    // Whatever ran is the hotkey's now, a test recording included.
    if (auto panel = app.state<test_panel::TestPanel>()) panel->owns_recording = false;
    const double seconds = std::chrono::duration<double>(stopped->duration).count();
    logging::info(kTarget, "[hotkey] recording stopped: {:.2f} s, {} raw samples @ {} Hz, WAV {} bytes", seconds,
                  stopped->raw_samples, stopped->capture_rate, stopped->wav.size());

    auto [s, token_known] = settings::load_settings_cached(app);
    // An empty token proves nothing while token_known is false, so the check is then left to
    // late_token in the job.
    if (token_known && !provider_settings_complete(s)) {
        skip_incomplete(app);
        return;
    }
    tray::set_tray_state(app, TrayState::Processing);
    // The fields are filled by position and the first five are all strings, so swapping two of
    // them, or reordering DispatchJob, would still compile.
    DispatchJob job{s.provider,  s.endpoint, s.token, s.model, s.language, token_known, std::move(stopped->wav),
                    s.insert_delay_ms, seconds, s.stats_enabled};
    // Recognition waits on the provider: never on the threads that answer the page.
    app.runtime().spawn_blocking([&app, job = std::move(job)]() mutable { dispatch_to_asr(app, std::move(job)); });
}

namespace {

// With statistics off, neither the record nor the tooltip is touched. The tooltip takes the word
// total of the day, not the words of this dictation.
void count_dictation(platform::App& app, const DispatchJob& job, const dictation::Counts& counts) {
    if (!job.stats_enabled) return;
    const stats::DayStats today = stats::record_dictation(app, counts.words, counts.chars, job.duration_sec);
    tray::set_stats_tooltip(app, today.words);
}

}  // namespace

void dispatch_to_asr(platform::App& app, DispatchJob job) {
    if (!job.token_known) {
        // The credential cache was still empty at the release: ask the store here, off the
        // main thread.
        auto token = late_token(app, job.provider, job.endpoint);
        if (!token) {
            skip_incomplete(app, token.error());
            return;
        }
        job.token = std::move(*token);
    }
    const asr::Provider provider = asr::Provider::from_str(job.provider);
    // The clock starts after any token lookup, so the logged time covers recognition alone.
    const auto began = std::chrono::steady_clock::now();
    auto result = asr::transcribe(app, provider, job.endpoint, job.token, job.model, job.language, job.wav);
    if (!result) {
        const std::string text = asr::to_string(result.error());
        logging::error(kTarget, "[asr] error: {}", text);
        notify(app, result.error().kind == asr::AsrError::Kind::NoSpeech
                        ? l10n::t("notify.asr.no_speech")
                        : l10n::t("notify.asr.failed", {{"error", text}}));
        tray::set_tray_state(app, TrayState::Ready);
        return;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    logging::info(kTarget, "[asr] recognized ({} ms): «{}»", ms.count(), dictation::log_safe(*result));

    std::string typed = dictation::typable(*result);
    // A reply that is blank once its control characters are gone is neither typed nor counted, and
    // the user gets no message; the tray just returns to Ready.
    if (!util::trim(typed).empty()) {
        const dictation::Counts counts = dictation::count(*result);
        const TypingOutcome outcome = type_in_turn(app, typed, job.insert_delay_ms);
        if (!outcome.job_failure.empty()) {
            logging::error(kTarget, "[typer] spawn_blocking failed: {}", outcome.job_failure);
        } else if (!outcome.result) {
            const typer::InsertError& e = outcome.result.error();
            logging::error(kTarget, "[typer] failed: {}", e.message);
            // "Failed to insert text" says once that typing failed: the cause follows it.
            notify(app, l10n::t("notify.typer.insert_failed", {{"error", e.cause}}));
            // What did reach the window is logged and counted as such.
            if (e.typed > 0) {
                // Counting is redone on the part that was typed. If that part is "one t" out of
                // "one two three", it gives 5 characters and 2 words: a word cut short still
                // counts as one.
                const dictation::Counts part = dictation::count(util::head(typed, e.typed));
                logging::info(kTarget, "[typer] inserted {} of {} chars (delay {} ms)", part.chars,
                              util::char_count(typed), job.insert_delay_ms);
                // The partial counts go in with the full recording time, since duration_sec
                // belongs to the job.
                count_dictation(app, job, part);
            }
        } else {
            logging::info(kTarget, "[typer] inserted {} chars (delay {} ms)", counts.chars, job.insert_delay_ms);
            count_dictation(app, job, counts);
        }
    }
    tray::set_tray_state(app, TrayState::Ready);
}

}  // namespace hotkey
