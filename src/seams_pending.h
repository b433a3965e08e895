#pragma once
// Seam until the tray indicator and the typer land: what they were asked, for tests.
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace seams {

struct Journal {
    std::mutex mu;
    std::vector<std::string> tray;    // "Ready", "Recording", "Processing", "tooltip 5"
    std::vector<std::string> typed;   // each insertion's text
    std::optional<std::string> typer_error;
};

Journal& journal();

}  // namespace seams
