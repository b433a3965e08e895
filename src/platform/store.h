#pragma once
// JSON key-value store files in the application data directory.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// A store file that was not taken as it stood is kept under its name plus this before a save
// replaces it (the newest one only).
inline constexpr const char* kDamagedSuffix = ".damaged";

class Store {
public:
    virtual ~Store() = default;
    virtual std::optional<nlohmann::json> get(const std::string& key) = 0;
    // Later gets see the value at once, before it is saved.
    virtual void set(const std::string& key, nlohmann::json value) = 0;
    // Whether a save with `key` set to `value` would write a file that the next start reads
    // whole (no larger than the read cap, nested no deeper than the JSON limit): nothing, or
    // why not. Sets nothing.
    virtual std::expected<void, std::string> fits(const std::string& key, const nlohmann::json& value) const = 0;
    // Writes the whole file: two-space indentation, keys in byte order. A file that the next
    // start could not read is not written; the old one stays.
    virtual std::expected<void, std::string> save() = 0;
    // Why the file was there but not taken (unreadable, not an object, too large, too deep),
    // so that the store started empty and a save would replace it; nothing otherwise.
    virtual std::optional<std::string> unreadable() const = 0;
    // Renames the file to its name plus `suffix`, replacing an older file there; the values in
    // memory stay. Nothing to move is success. Afterwards the store no longer counts as
    // unreadable.
    virtual std::expected<void, std::string> set_aside(const std::string& suffix) = 0;
};

class StoreService {
public:
    virtual ~StoreService() = default;
    // Each name is loaded once and kept for the life of the process.
    virtual std::expected<std::shared_ptr<Store>, std::string> open(const std::string& name) = 0;
};

}  // namespace platform
