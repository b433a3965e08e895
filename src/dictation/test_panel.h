#pragma once
// The test dictation of the settings window: record, recognise, show the text on the page;
// nothing is typed or counted.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform { class App; }

namespace test_panel {

// Managed state; every field is atomic.
struct TestPanel {
    std::atomic<std::uint64_t> next_seq{0};
    std::atomic<std::uint64_t> current_seq{0};
    std::atomic<bool> active{false};
    // Whether the running recording is a test's: a hotkey release takes it over, and a test
    // never stops a recording it does not own.
    std::atomic<bool> owns_recording{false};
};

// Payload of "dictation-test-result".
struct DictationResult {
    std::uint64_t seq = 0;
    bool ok = false;
    std::string text;   // null in JSON when !ok
    std::string error;  // null in JSON when ok
    std::uint64_t latency_ms = 0;
};

nlohmann::ordered_json to_json(const DictationResult& result);

// The new sequence number, or a text for the page.
std::expected<std::uint64_t, std::string> start_test_dictation(platform::App& app, TestPanel& panel);
// What a stop does with the recording. A page whose widget is gone discards it: nobody would
// see the answer, so nothing is sent to the provider and no result follows.
enum class StopMode { Recognise, Discard };

// Success once the recording is stopped; when recognised, the outcome follows as
// "dictation-test-result".
std::expected<void, std::string> stop_test_dictation(platform::App& app, TestPanel& panel,
                                                     StopMode mode = StopMode::Recognise);

struct FinishJob {
    std::string provider, endpoint, token, model, language;
    std::vector<std::uint8_t> wav;
    std::uint64_t seq = 0;
};
// The task body: recognises and sends the result unless a newer test started meanwhile.
void finish_test_dictation(platform::App& app, FinishJob job);
void emit(platform::App& app, const DictationResult& result);

}  // namespace test_panel
