#pragma once
// One push-to-talk dictation: the key goes down (record), comes up (stop, hand over), and a
// task recognises, types and counts.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace platform { class App; }
namespace settings { struct Settings; }

namespace hotkey {

// What the release hands to the task, read from the settings at the release.
struct DispatchJob {
    std::string provider, endpoint, token, model, language;
    // False when the credential cache did not know the token yet: the task reads it.
    bool token_known = true;
    std::vector<std::uint8_t> wav;
    std::uint64_t insert_delay_ms = 0;
    double duration_sec = 0;
    bool stats_enabled = true;
};

// Both run on the main thread and return quickly.
void on_pressed(platform::App& app);
void on_released(platform::App& app);
// The task body: a blocking job, waits for recognition and typing.
void dispatch_to_asr(platform::App& app, DispatchJob job);

// OpenAI-compatible and Qwen need an endpoint and a token; Google and Local need neither.
bool provider_settings_complete(const settings::Settings& s);
// For a job whose token the credential cache did not know: the token asked of the credential
// store (a blocking call), or the text that says why the job cannot go on.
std::expected<std::string, std::string> late_token(platform::App& app, const std::string& provider,
                                                   const std::string& endpoint);

}  // namespace hotkey
