#pragma once
// The settings page's connection test: a tenth of a second of silence through the saved
// provider.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform { class App; }

namespace asr {

struct TestResult {
    bool ok = false;
    std::optional<std::string> text;  // null when the test failed; may be empty
    std::uint64_t latency_ms = 0;
    std::optional<std::string> error;  // display text when the test failed, else null

    bool operator==(const TestResult&) const = default;
};

// Keys "ok", "text", "latencyMs", "error" in this order.
nlohmann::ordered_json to_json(const TestResult& result);

// Never fails: every recognition failure becomes ok = false with its display text.
TestResult test_connection(platform::App& app);

}  // namespace asr
