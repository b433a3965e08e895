#include "platform/linux/store_json.h"

#include <map>
#include <mutex>

#include "util/atomic_file.h"
#include "util/json_limits.h"
#include "util/keep_aside.h"

namespace platform {
namespace {

// Far above any settings or statistics file; a bigger file is not ours to parse.
constexpr std::size_t kMaxStoreBytes = 4 * 1024 * 1024;

// The file's text for `data`, or why the next start could not read it back.
std::expected<std::string, std::string> render(const nlohmann::json& data) {
    if (util::json_depth(data) > util::kMaxJsonDepth)
        return std::unexpected("the file would be " + std::string(util::kTooDeepText));
    // nlohmann::json keeps object keys sorted, which is byte order for UTF-8 keys.
    auto text = util::dump_json_within(data, 2, kMaxStoreBytes);
    if (!text)
        return std::unexpected("the file would be larger than " + std::to_string(kMaxStoreBytes) +
                               " bytes, more than is read back at start");
    return std::move(*text);
}

class JsonFileStore final : public Store {
public:
    explicit JsonFileStore(std::filesystem::path path) : path_(std::move(path)) {
        // A missing, unreadable, oversized, too deep or non-object file counts as an empty
        // store; one that is there but not taken is marked, so that a caller can keep it aside.
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) return;
        auto text = util::read_regular_file(path_, kMaxStoreBytes);
        if (!text) {
            unreadable_ = text.error();
            return;
        }
        auto parsed = util::parse_json(*text);
        if (!parsed) {
            unreadable_ = parsed.error();
            return;
        }
        if (!parsed->is_object()) {
            unreadable_ = "not a JSON object";
            return;
        }
        // Content that would be written back bigger than the cap (indentation grows with the
        // nesting) could never be saved: it counts as not taken, so the first save starts anew.
        if (auto written = render(*parsed); !written) {
            unreadable_ = written.error();
            return;
        }
        data_ = std::move(*parsed);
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

    void erase(const std::string& key) override {
        std::lock_guard lock(mu_);
        data_.erase(key);
    }

    std::expected<void, std::string> fits(const std::string& key, const nlohmann::json& value) const override {
        // Checked before the copy below, which recurses once per level.
        if (util::json_depth(value) >= util::kMaxJsonDepth)
            return std::unexpected("the file would be " + std::string(util::kTooDeepText));
        std::lock_guard lock(mu_);
        nlohmann::json next = data_;
        next[key] = value;
        auto text = render(next);
        if (!text) return std::unexpected(text.error());
        return {};
    }

    std::expected<void, std::string> save() override {
        // Writers go one at a time, each taking its copy inside its turn, so the last save
        // writes the newest value; readers only wait for the copy, never for the disk.
        std::lock_guard turn(write_mu_);
        std::expected<std::string, std::string> text;
        {
            std::lock_guard lock(mu_);
            text = render(data_);
        }
        if (!text) return std::unexpected("not saved: " + text.error());
        return util::write_file_atomic(path_, *text, 0600);
    }

    std::optional<std::string> unreadable() const override {
        std::lock_guard lock(mu_);
        return unreadable_;
    }

    std::expected<std::optional<std::string>, std::string> set_aside() override {
        // In turn with the saves, so a save never lands between the move and its caller's save.
        std::lock_guard turn(write_mu_);
        auto kept = util::keep_aside(path_, kDamagedSuffix, kDamagedCopiesKept);
        if (!kept) return std::unexpected(kept.error());
        std::lock_guard lock(mu_);
        unreadable_.reset();
        if (!*kept) return std::nullopt;
        return (*kept)->filename().string();
    }

private:
    std::filesystem::path path_;
    std::mutex write_mu_;
    mutable std::mutex mu_;
    nlohmann::json data_ = nlohmann::json::object();
    std::optional<std::string> unreadable_;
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
