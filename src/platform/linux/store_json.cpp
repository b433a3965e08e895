#include "platform/linux/store_json.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "util/atomic_file.h"

namespace platform {
namespace {

// Far above any settings or statistics file; a bigger file is not ours to parse.
constexpr std::size_t kMaxStoreBytes = 4 * 1024 * 1024;

class JsonFileStore final : public Store {
public:
    explicit JsonFileStore(std::filesystem::path path) : path_(std::move(path)) {
        // A missing, unreadable, oversized or non-object file counts as an empty store; one
        // that is there but does not read is marked, so that a caller can keep it aside.
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) return;
        unreadable_ = true;
        auto text = util::read_regular_file(path_, kMaxStoreBytes);
        if (!text) return;
        auto parsed = nlohmann::json::parse(*text, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) {
            data_ = std::move(parsed);
            unreadable_ = false;
        }
    }

    std::optional<nlohmann::json> get(const std::string& key) override {
        std::lock_guard lock(mu_);
        auto it = data_.find(key);
        if (it == data_.end()) return std::nullopt;
        return *it;
    }

    void set(const std::string& key, nlohmann::json value) override {
        std::lock_guard lock(mu_);
        data_[key] = std::move(value);
    }

    std::expected<void, std::string> save() override {
        // Writers go one at a time, each taking its copy inside its turn, so the last save
        // writes the newest value; readers only wait for the copy, never for the disk.
        std::lock_guard turn(write_mu_);
        std::string text;
        {
            std::lock_guard lock(mu_);
            // nlohmann::json keeps object keys sorted, which is byte order for UTF-8 keys.
            text = data_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        }
        return util::write_file_atomic(path_, text, 0600);
    }

    bool unreadable() const override {
        std::lock_guard lock(mu_);
        return unreadable_;
    }

    std::expected<void, std::string> set_aside(const std::string& suffix) override {
        // In turn with the saves, so a save never lands between the move and its caller's save.
        std::lock_guard turn(write_mu_);
        const std::filesystem::path aside = path_.string() + suffix;
        if (::rename(path_.c_str(), aside.c_str()) != 0 && errno != ENOENT)
            return std::unexpected("failed to move " + path_.string() + " to " + aside.string() + ": " +
                                   std::strerror(errno));
        std::lock_guard lock(mu_);
        unreadable_ = false;
        return {};
    }

private:
    std::filesystem::path path_;
    std::mutex write_mu_;
    mutable std::mutex mu_;
    nlohmann::json data_ = nlohmann::json::object();
    bool unreadable_ = false;
};

class JsonStoreService final : public StoreService {
public:
    explicit JsonStoreService(DirProvider dir) : dir_(std::move(dir)) {}

    std::expected<std::shared_ptr<Store>, std::string> open(const std::string& name) override {
        std::lock_guard lock(mu_);
        if (auto it = stores_.find(name); it != stores_.end()) return it->second;
        auto dir = dir_();
        if (!dir) return std::unexpected(dir.error());
        auto store = std::make_shared<JsonFileStore>(*dir / name);
        stores_.emplace(name, store);
        return store;
    }

private:
    DirProvider dir_;
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<Store>> stores_;
};

}  // namespace

std::unique_ptr<StoreService> make_json_store_service(DirProvider dir) {
    return std::make_unique<JsonStoreService>(std::move(dir));
}

}  // namespace platform
