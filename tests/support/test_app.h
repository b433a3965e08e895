/*
 * Stands in for the platform services with objects that live in memory, so application code runs
 * without a desktop, a credential service or a settings file. A test sets the public fields to
 * choose answers or failures, calls the code through the handle, then reads the recorded calls and
 * values from the same fields. TestApp owns the fakes and wires their addresses into the handle on
 * the first `app()`, so replacement services must be in place before that. Fakes with a mutex hold
 * it during a call, and a test should take it too while other threads may still be calling.
 */
#pragma once
// An application handle built from in-memory fakes, for unit tests. Each fake records what
// it was asked and can be told to fail.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "hotkey.h"
#include "platform/accessibility.h"
#include "support/fake_keyboard.h"
#include "support/fake_tray.h"
#include "platform/app.h"
#include "platform/autostart.h"
#include "platform/credentials.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "platform/store.h"
#include "support/fake_shortcuts.h"

namespace testing_support {

// Runs everything at once on the calling thread.
class InlineRuntime final : public platform::Runtime {
public:
    // The task has finished when this returns, so a test needs no waiting. It also means a caller
    // must not hold a lock that the task takes.
    void spawn(std::function<void()> task) override { task(); }
    void spawn_blocking(std::function<void()> job) override { job(); }
    void run_on_main(std::function<void()> fn) override { fn(); }
    bool on_main_thread() const override { return true; }
};

// Real threads for the pools, the main thread being the one that built it.
class ThreadRuntime final : public platform::Runtime {
public:
    // Joins before the members go, since destroying a thread that is still joinable ends the
    // process.
    ~ThreadRuntime() override { join(); }
    // Both kinds of work get a new thread per call; there is no queue and no limit on how many run
    // at once.
    void spawn(std::function<void()> task) override { start(std::move(task)); }
    void spawn_blocking(std::function<void()> job) override { start(std::move(job)); }
    // Runs on the calling thread, even when that is a spawned one, so nothing has to be pumped.
    // `on_main_thread()` is then false inside `fn`.
    void run_on_main(std::function<void()> fn) override { fn(); }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
    void join() {
        // A running task may spawn more, so batches are joined until none is left. Must not be
        // called from a spawned task, which would wait for itself.
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard lock(mu_);
                // The batch is taken out under the lock and joined outside it; otherwise a task
                // calling `start` would block on the mutex while this waits for that task.
                threads.swap(threads_);
            }
            if (threads.empty()) return;
            for (auto& t : threads) t.join();
        }
    }

private:
    void start(std::function<void()> fn) {
        std::lock_guard lock(mu_);
        threads_.emplace_back(std::move(fn));
    }
    std::thread::id main_ = std::this_thread::get_id();
    std::mutex mu_;
    std::vector<std::thread> threads_;
};

// Keeps the live values in `data` and what was saved in `saved`, so a test can tell a change that
// was only set from one that was also saved.
class MemoryStore final : public platform::Store {
public:
    std::optional<nlohmann::json> get(const std::string& key) override {
        std::lock_guard lock(mu);
        auto it = data.find(key);
        // A missing key gives no value, while a key holding JSON null gives a null value.
        if (it == data.end()) return std::nullopt;
        return *it;
    }
    void set(const std::string& key, nlohmann::json value) override {
        std::lock_guard lock(mu);
        data[key] = std::move(value);
    }
    void erase(const std::string& key) override {
        std::lock_guard lock(mu);
        data.erase(key);
    }
    std::expected<void, std::string> save() override {
        std::lock_guard lock(mu);
        // Counted before the error check, so failed attempts show too. A failure leaves `saved` as
        // the last success made it.
        ++saves;
        if (save_error) return std::unexpected(*save_error);
        saved = data;
        return {};
    }
    // Ignores the key and the value: the answer depends on `fits_error` alone.
    std::expected<void, std::string> fits(const std::string&, const nlohmann::json&) const override {
        std::lock_guard lock(mu);
        if (fits_error) return std::unexpected(*fits_error);
        return {};
    }
    std::optional<std::string> unreadable() const override {
        std::lock_guard lock(mu);
        if (!damaged) return std::nullopt;
        return std::string("the file does not read");
    }
    std::expected<std::optional<std::string>, std::string> set_aside() override {
        std::lock_guard lock(mu);
        // On failure the store stays damaged. On success only the flag is cleared; `data` is left
        // as it is.
        if (set_aside_error) return std::unexpected(*set_aside_error);
        damaged = false;
        return std::string("kept.damaged");
    }

    // Mutable because the const methods lock it as well.
    mutable std::mutex mu;
    nlohmann::json data = nlohmann::json::object();
    std::optional<nlohmann::json> saved;  // what the last successful save wrote
    std::optional<std::string> save_error;
    bool damaged = false;  // as if the file had been there but unreadable
    std::optional<std::string> fits_error;  // as if the file would grow past what is read back
    std::optional<std::string> set_aside_error;
    int saves = 0;
};

class MemoryStoreService final : public platform::StoreService {
public:
    std::expected<std::shared_ptr<platform::Store>, std::string> open(const std::string& name) override {
        std::lock_guard lock(mu);
        // Checked first, so a failing open creates no store.
        if (open_error) return std::unexpected(*open_error);
        auto& s = stores[name];
        // Created on first use and then shared: opening the same name twice gives the same object.
        if (!s) s = std::make_shared<MemoryStore>();
        return s;
    }
    // The test's way to the same stores: it ignores `open_error` and returns the fake's own type,
    // so values can be put in before the application opens the store and examined later.
    std::shared_ptr<MemoryStore> store(const std::string& name) {
        std::lock_guard lock(mu);
        auto& s = stores[name];
        if (!s) s = std::make_shared<MemoryStore>();
        return s;
    }

    std::mutex mu;
    std::map<std::string, std::shared_ptr<MemoryStore>> stores;
    std::optional<std::string> open_error;
};

class FakePaths final : public platform::Paths {
public:
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        // Only the data directory can be made to fail.
        if (data_error) return std::unexpected(*data_error);
        return data_dir;
    }
    std::expected<std::filesystem::path, std::string> app_log_dir() const override { return log_dir; }
    std::string preferred_locale() const override { return locale; }

    // The default directories are not meant to exist; a test that needs real files points these at
    // a directory of its own.
    std::filesystem::path data_dir = "/nonexistent/wendrix-test/data";
    std::filesystem::path log_dir = "/nonexistent/wendrix-test/logs";
    std::optional<std::string> data_error;
    std::string locale = "en_US";
};

class RecordingNotifier final : public platform::Notifier {
public:
    bool show(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mu);
        shown.emplace_back(title, body);
        return true;
    }
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> shown;
};

// The credential store. With `address` set it keeps items by address, as the Secret Service
// does, `secret` being the item of that address; without, `secret` is the one item every
// address reads.
class MemoryCredentials final : public platform::Credentials {
public:
    std::expected<std::optional<std::string>, platform::CredentialsError> read(const std::string& at) override {
        // Runs before the lock is taken, so the hook may change this fake's fields or call it
        // again without deadlock. `store` and `remove` keep the same order.
        answering();
        std::lock_guard lock(mu);
        // Attempts are counted even when they then fail.
        ++reads;
        if (read_error) return std::unexpected(*read_error);
        return item(at);
    }
    std::expected<void, platform::CredentialsError> store(const std::string& at, const std::string& s) override {
        answering();
        std::lock_guard lock(mu);
        ++stores;
        if (store_error) return std::unexpected(*store_error);
        item(at) = s;
        return {};
    }
    std::optional<std::optional<std::string>> cached(const std::string& at) override {
        std::lock_guard lock(mu);
        // Two levels of absence: no outer value means the cache does not know yet, an empty inner
        // one means it knows there is no item. Neither the hook nor the counters are touched here.
        if (!cache_known) return std::nullopt;
        return item(at);
    }
    std::expected<void, platform::CredentialsError> remove(const std::string& at) override {
        answering();
        std::lock_guard lock(mu);
        ++removes;
        if (remove_error) return std::unexpected(*remove_error);
        // Removing an item that is not there succeeds as well.
        item(at).reset();
        return {};
    }
    // The same 90 s that the text of `store_silent` names.
    std::chrono::milliseconds limit() const override { return std::chrono::seconds(90); }

    std::mutex mu;
    std::optional<std::string> address;
    std::optional<std::string> secret;
    std::map<std::string, std::optional<std::string>> others;  // items of the other addresses
    std::optional<platform::CredentialsError> read_error, store_error, remove_error;
    int reads = 0, stores = 0, removes = 0;
    bool cache_known = true;  // false: as before the start-up read filled the cache
    // Runs inside each call while the store has not answered yet.
    std::function<void()> while_pending;

private:
    // Call with `mu` held. With `address` "a", "a" gives `secret` and "b" gives `others["b"]`,
    // created empty on first use; with no `address` both give `secret`.
    std::optional<std::string>& item(const std::string& at) { return !address || at == *address ? secret : others[at]; }
    void answering() {
        if (while_pending) while_pending();
    }
};

// A credential store's failure of each kind, as the backend reports it.
inline platform::CredentialsError store_failure(std::string detail) {
    return {platform::CredentialsError::Kind::Failed, std::move(detail)};
}
inline platform::CredentialsError store_missing() {
    return {platform::CredentialsError::Kind::Unavailable,
            "cannot read the credential store: The name org.freedesktop.secrets was not provided by any .service files"};
}
inline platform::CredentialsError store_silent() {
    return {platform::CredentialsError::Kind::NotAnswering, "cannot read the credential store: no answer within 90 s"};
}

class FakeAutostart final : public platform::Autostart {
public:
    std::expected<void, std::string> enable() override { return set(true); }
    std::expected<void, std::string> disable() override { return set(false); }
    bool is_enabled() const override { return enabled; }

    bool enabled = false;
    std::optional<std::string> error;
    std::vector<bool> calls;

private:
    std::expected<void, std::string> set(bool on) {
        // The request is recorded even when it fails, but `enabled` changes only on success.
        calls.push_back(on);
        if (error) return std::unexpected(*error);
        enabled = on;
        return {};
    }
};

class FakeAccessibility final : public platform::AccessibilityService {
public:
    bool is_trusted() override {
        ++checks;
        return trusted;
    }
    // Asking grants nothing: it returns `trusted` as the test left it.
    bool prompt() override {
        ++prompts;
        return trusted;
    }
    bool trusted = true;
    int prompts = 0;
    int checks = 0;
};

class RecordingShell final : public platform::Shell {
public:
    std::expected<void, std::string> emit(const std::string& event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mu);
        // A failed emit is not recorded in `events`.
        if (emit_error) return std::unexpected(*emit_error);
        events.emplace_back(event, payload);
        return {};
    }
    void show_main_window() override { visible = true; }
    void hide_main_window() override { visible = false; }
    // Only notes the status, so the test goes on running; a later call replaces it.
    void quit(int status) override { quit_status = status; }

    std::mutex mu;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    std::optional<std::string> emit_error;
    bool visible = true;
    std::optional<int> quit_status;
};

// Owns the fakes and the handle built from them. Services a test needs beyond these
// (audio, HTTP, a file-backed store, the real credential store) can be set in `extra` before `app()`
// is first called.
struct TestApp {
    InlineRuntime runtime;
    MemoryStoreService store;
    FakePaths paths;
    RecordingNotifier notifier;
    MemoryCredentials credentials;
    FakeAutostart autostart;
    FakeAccessibility accessibility;
    RecordingShell shell;
    FakeShortcuts shortcuts;
    FakeKeyboardService keyboard;
    FakeTrayService tray;
    // Holds plain pointers that this struct does not own.
    platform::Services extra;

    // What this handle registered goes with it.
    ~TestApp() {
        // The registration is global to the process, so it would otherwise carry over into the
        // next test. This body runs before the members are destroyed, so the handle and the fakes
        // still exist while it is dropped.
        std::lock_guard lock(hotkey::REGISTERED.mu);
        hotkey::REGISTERED.value.reset();
    }

    platform::App& app() {
        // Built once; later changes to `extra` have no effect, though the fakes' own fields can
        // still be changed. Make the first call before other threads use the handle.
        if (!app_) {
            platform::Services s = extra;
            if (!s.runtime) s.runtime = &runtime;
            if (!s.store) s.store = &store;
            // Paths, notifier, autostart, accessibility and shell always come from the fakes, even
            // if `extra` sets them. The services behind an `if` keep what `extra` gave, and audio
            // and HTTP pass through as they are.
            s.paths = &paths;
            s.notifier = &notifier;
            if (!s.credentials) s.credentials = &credentials;
            s.autostart = &autostart;
            s.accessibility = &accessibility;
            s.shell = &shell;
            if (!s.shortcuts) s.shortcuts = &shortcuts;
            if (!s.keyboard) s.keyboard = &keyboard;
            if (!s.tray) s.tray = &tray;
            app_ = std::make_unique<platform::App>(s);
        }
        return *app_;
    }

private:
    // Declared last so that it is destroyed first, while the fakes it points to are still alive.
    std::unique_ptr<platform::App> app_;
};

}  // namespace testing_support
