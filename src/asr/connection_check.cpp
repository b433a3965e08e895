/*
 * Runs one real recognition with the saved settings and turns its outcome into a result for
 * display. Settings are loaded first, and an unreadable token ends the test there for the
 * providers that need one. Otherwise generated silence goes through the same transcribe call with
 * the saved values, and the reply or error is folded into a TestResult, which to_json turns into
 * JSON.
 */
#include "asr/connection_check.h"

#include <chrono>
#include <vector>

#include "asr/transcribe.h"
#include "l10n.h"
#include "recorder/wav.h"
#include "settings.h"

namespace asr {

nlohmann::ordered_json to_json(const TestResult& r) {
    nlohmann::ordered_json j;
    j["ok"] = r.ok;
    j["text"] = r.text ? nlohmann::ordered_json(*r.text) : nlohmann::ordered_json(nullptr);
    j["latencyMs"] = r.latency_ms;
    j["error"] = r.error ? nlohmann::ordered_json(*r.error) : nlohmann::ordered_json(nullptr);
    return j;
}

TestResult test_connection(platform::App& app) {
    const auto [s, token_known] = settings::load_settings_checked(app);
    const auto provider = Provider::from_str(s.provider);
    // A token we could not read is not an empty one: nothing is sent, and the text says why.
    if (!token_known && (provider == Provider::OpenAi || provider == Provider::Qwen)) {
        // Latency stays 0 here, as no request was timed.
        TestResult out;
        out.error = l10n::t("notify.credentials_unreachable");
        return out;
    }
    const std::vector<std::int16_t> silence(1600, 0);
    const auto wav = recorder::encode_wav_i16(silence, 16000);

    const auto start = std::chrono::steady_clock::now();
    auto result = transcribe(app, provider, s.endpoint, s.token, s.model, s.language, wav);
    TestResult out;
    if (result) {
        out.ok = true;
        out.text = std::move(*result);
    } else if (result.error().kind == AsrError::Kind::NoSpeech) {
        // Silence was sent, so hearing no speech still proves that the provider answered.
        out.ok = true;
        out.text = l10n::t("err.test_no_speech_ok");
    } else {
        out.error = to_string(result.error());
    }
    // Set for failures too; loading the settings and building the WAV are not counted.
    out.latency_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    return out;
}

}  // namespace asr
