#pragma once
// The tray service: one icon with a menu, a title next to it, a tooltip, click and menu
// handlers. Every call, and every handler call, is on the main thread.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/image.h"

namespace platform {

struct TrayMenuItem {
    std::string id;
    std::string text;
};

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
    enum class Button { Left, Middle, Right } button = Button::Left;
    bool released = true;  // for clicks: the button went up
};

class TrayMenu {
public:
    virtual ~TrayMenu() = default;
    virtual bool has_item(const std::string& id) const = 0;
    virtual std::expected<void, std::string> set_item_text(const std::string& id, const std::string& text) = 0;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual std::expected<void, std::string> set_title(const std::string& title) = 0;
    virtual std::expected<void, std::string> set_tooltip(const std::string& tooltip) = 0;
    virtual void set_image(const Image& image) = 0;
};

struct TrayIconSpec {
    std::string id;
    Image image;
    std::shared_ptr<TrayMenu> menu;
    bool menu_on_left_click = false;
    std::string tooltip;
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
};

class TrayService {
public:
    virtual ~TrayService() = default;
    // Plain text items, all enabled, no accelerators, in the given order.
    virtual std::expected<std::shared_ptr<TrayMenu>, std::string> create_menu(std::vector<TrayMenuItem> items) = 0;
    // The icon lives until the process ends.
    virtual std::expected<void, std::string> build(TrayIconSpec spec) = 0;
    virtual std::shared_ptr<TrayIcon> find(const std::string& id) = 0;
};

}  // namespace platform
