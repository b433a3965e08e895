#pragma once
// A global hotkey service in memory: records every call in order, can refuse a registration,
// and fires a registered shortcut's handler on request.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/shortcuts.h"

namespace testing_support {

class FakeShortcuts final : public platform::Shortcuts {
public:
    std::expected<void, std::string> register_shortcut(const platform::Shortcut& s,
                                                       platform::ShortcutHandler handler) override {
        calls.push_back("register " + platform::describe(s));
        if (refuse && *refuse == s) return std::unexpected(refuse_text);
        registered[platform::describe(s)] = std::move(handler);
        return {};
    }
    bool is_registered(const platform::Shortcut& s) const override {
        return registered.contains(platform::describe(s));
    }
    std::expected<void, std::string> unregister(const platform::Shortcut& s) override {
        calls.push_back("unregister " + platform::describe(s));
        if (registered.erase(platform::describe(s)) == 0) return std::unexpected("not registered");
        return {};
    }

    // Fires the handler of the shortcut described as `name` ("Shift+Super+Space"); false when
    // there is none.
    bool fire(const std::string& name, platform::KeyState state) {
        auto it = registered.find(name);
        if (it == registered.end()) return false;
        auto handler = it->second;
        handler(*platform::parse_shortcut(name), state);
        return true;
    }

    std::vector<std::string> calls;
    std::map<std::string, platform::ShortcutHandler> registered;
    std::optional<platform::Shortcut> refuse;
    std::string refuse_text = "the combination is already taken by another application";
};

}  // namespace testing_support
