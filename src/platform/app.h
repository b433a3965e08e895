#pragma once
// The application handle: every platform service a module may use, the managed state
// objects looked up by type, and the shell. The shell builds the real one; tests build one
// from fakes. Modules never include a Linux header: they reach the platform through here.
#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace platform {

class Runtime;
class StoreService;
class Paths;
class Notifier;
class Credentials;
class Autostart;
class AccessibilityService;
class Shell;
class Audio;
class Http;
class Shortcuts;
class KeyboardService;
class TrayService;

struct Services {
    Runtime* runtime = nullptr;
    StoreService* store = nullptr;
    Paths* paths = nullptr;
    Notifier* notifier = nullptr;
    Credentials* credentials = nullptr;
    Autostart* autostart = nullptr;
    AccessibilityService* accessibility = nullptr;
    Shell* shell = nullptr;
    Audio* audio = nullptr;
    Http* http = nullptr;
    Shortcuts* shortcuts = nullptr;
    KeyboardService* keyboard = nullptr;
    TrayService* tray = nullptr;
};

class App {
public:
    explicit App(Services services) : s_(services) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Runtime& runtime() const { return *s_.runtime; }
    StoreService& store() const { return *s_.store; }
    Paths& paths() const { return *s_.paths; }
    Notifier& notifier() const { return *s_.notifier; }
    Credentials& credentials() const { return *s_.credentials; }
    Autostart& autostart() const { return *s_.autostart; }
    AccessibilityService& accessibility() const { return *s_.accessibility; }
    Shell& shell() const { return *s_.shell; }
    Audio& audio() const { return *s_.audio; }
    Http& http() const { return *s_.http; }
    Shortcuts& shortcuts() const { return *s_.shortcuts; }
    KeyboardService& keyboard() const { return *s_.keyboard; }
    TrayService& tray() const { return *s_.tray; }

    // Managed state: one object per type, owned for the life of the handle.
    template <class T>
    void manage(std::shared_ptr<T> object) {
        std::lock_guard lock(state_mu_);
        state_[std::type_index(typeid(T))] = std::move(object);
    }
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(state_mu_);
        auto it = state_.find(std::type_index(typeid(T)));
        if (it == state_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

private:
    Services s_;
    mutable std::mutex state_mu_;
    std::unordered_map<std::type_index, std::any> state_;
};

}  // namespace platform
