#pragma once
// JSON key-value store files in the application data directory.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// A store file that was not taken as it stood is kept under its name plus this (then "-2",
// "-3", …) before a save replaces it; the newest few such copies stay.
inline constexpr const char* kDamagedSuffix = ".damaged";
inline constexpr std::size_t kDamagedCopiesKept = 5;

class Store {
public:
    virtual ~Store() = default;
    virtual std::optional<nlohmann::json> get(const std::string& key) = 0;
    // Later gets see the value at once, before it is saved.
    virtual void set(const std::string& key, nlohmann::json value) = 0;
    // Later gets find nothing under `key`, as before its first set.
    virtual void erase(const std::string& key) = 0;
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
    // Keeps the file's bytes beside it under a name of its own (see kDamagedSuffix), never over
    // an earlier copy; the values in memory stay. Gives the file name of the copy that holds
    // the bytes (an earlier one when it holds the same bytes), nothing when there was no file,
    // or why the file could not be moved (then it stays where it was). Afterwards the store no
    // longer counts as unreadable.
    virtual std::expected<std::optional<std::string>, std::string> set_aside() = 0;
};

class StoreService {
public:
    virtual ~StoreService() = default;
    // Each name is loaded once and kept for the life of the process.
    virtual std::expected<std::shared_ptr<Store>, std::string> open(const std::string& name) = 0;
};

}  // namespace platform
