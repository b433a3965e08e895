#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace platform {

inline constexpr const char* kAppIdentifier = "com.wendrix.app";

class Paths {
public:
    virtual ~Paths() = default;
    // The per-user application data directory (XDG data dir joined with the identifier).
    virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
    // The per-user log directory (XDG state dir joined with the identifier).
    virtual std::expected<std::filesystem::path, std::string> app_log_dir() const = 0;
    // The user's preferred locale as a language tag ("ru_RU", "en"), empty when none.
    virtual std::string preferred_locale() const = 0;
};

}  // namespace platform
