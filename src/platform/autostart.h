#pragma once
#include <expected>
#include <string>

namespace platform {

// Start at login: a per-user launch entry without arguments.
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual std::expected<void, std::string> enable() = 0;
    virtual std::expected<void, std::string> disable() = 0;
    virtual bool is_enabled() const = 0;
};

}  // namespace platform
