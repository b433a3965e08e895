#pragma once
// The one log facility: standard output and a size-capped file, levels ERROR, WARN and INFO.
// Lines: "[2026-12-16][23:31:24][wendrix_lib::settings][INFO] message" (UTC).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace logging {

enum class Level { Error, Warn, Info, Debug, Trace };

inline constexpr std::uint64_t kFileCap = 5000000;

struct Config {
    bool to_stdout = true;
    std::optional<std::filesystem::path> file;  // created with its parents when missing
    std::uint64_t cap = kFileCap;
    // Clock for tests; the system clock when empty.
    std::function<std::chrono::system_clock::time_point()> clock;
};

// Replaces the facility's targets; lines written before go nowhere.
void configure(Config config);
// Stops writing to the file and standard output (tests).
void reset();

std::string level_name(Level level);
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message);

// Writes one whole line to every target; Debug and Trace are dropped.
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}

// Log targets of the modules.
inline constexpr std::string_view kLib = "wendrix_lib";
inline constexpr std::string_view kSettings = "wendrix_lib::settings";

}  // namespace logging
