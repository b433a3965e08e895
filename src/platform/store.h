#pragma once
// JSON key-value store files in the application data directory.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

class Store {
public:
    virtual ~Store() = default;
    virtual std::optional<nlohmann::json> get(const std::string& key) = 0;
    // Later gets see the value at once, before it is saved.
    virtual void set(const std::string& key, nlohmann::json value) = 0;
    // Writes the whole file: two-space indentation, keys in byte order.
    virtual std::expected<void, std::string> save() = 0;
    // Whether the file was there but could not be read, so the store started empty; a save
    // would replace it.
    virtual bool unreadable() const = 0;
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
