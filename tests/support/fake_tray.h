/*
 * Plays the tray platform in memory: create_menu and build turn what the app passes in into fake
 * objects, which find hands back and the test inspects through the same shared pointers. Later
 * changes by the app therefore show up directly in menu and icon. A scripted error is checked
 * before anything is stored, so a refused call leaves the earlier state as it was.
 */
#pragma once
// A tray service in memory: keeps what was built, set and relabelled, and can be told to fail
// at each step.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace testing_support {

class FakeTrayMenu final : public platform::TrayMenu {
public:
    bool has_item(const std::string& id) const override { return items.contains(id); }
    // An id not yet in the menu is added to items, while order keeps only what create_menu was
    // given.
    std::expected<void, std::string> set_item_text(const std::string& id, const std::string& text) override {
        if (set_error) return std::unexpected(*set_error);
        items[id] = text;
        return {};
    }
    std::map<std::string, std::string> items;
    std::vector<std::string> order;
    std::optional<std::string> set_error;
};

class FakeTrayIcon final : public platform::TrayIcon {
public:
    std::expected<void, std::string> set_title(const std::string& t) override {
        if (title_error) return std::unexpected(*title_error);
        title = t;
        return {};
    }
    std::expected<void, std::string> set_tooltip(const std::string& t) override {
        if (tooltip_error) return std::unexpected(*tooltip_error);
        tooltip = t;
        return {};
    }
    void set_image(const platform::Image& i) override { image = i; }

    platform::TrayIconSpec spec;
    std::string title;
    std::string tooltip;
    platform::Image image;
    std::optional<std::string> title_error, tooltip_error;
};

class FakeTrayService final : public platform::TrayService {
public:
    std::expected<std::shared_ptr<platform::TrayMenu>, std::string> create_menu(
        std::vector<platform::TrayMenuItem> items) override {
        if (menu_error) return std::unexpected(*menu_error);
        menu = std::make_shared<FakeTrayMenu>();
        // With a repeated id, order keeps both entries but items holds the last text.
        for (auto& item : items) {
            menu->order.push_back(item.id);
            menu->items[item.id] = item.text;
        }
        return menu;
    }
    std::expected<void, std::string> build(platform::TrayIconSpec spec) override {
        if (build_error) return std::unexpected(*build_error);
        icon = std::make_shared<FakeTrayIcon>();
        // Tooltip and image are copied out before the spec is moved from; the title stays empty
        // until set_title.
        icon->tooltip = spec.tooltip;
        icon->image = spec.image;
        icon->spec = std::move(spec);
        return {};
    }
    std::shared_ptr<platform::TrayIcon> find(const std::string& id) override {
        // Counted before the lookup, so misses count as well.
        ++finds;
        if (!icon || icon->spec.id != id) return nullptr;
        return icon;
    }

    std::shared_ptr<FakeTrayMenu> menu;
    std::shared_ptr<FakeTrayIcon> icon;
    std::optional<std::string> menu_error, build_error;
    int finds = 0;
};

}  // namespace testing_support
