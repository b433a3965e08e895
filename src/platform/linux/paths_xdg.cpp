/*
 * Builds the application's data and log directories from GLib's XDG base directories, and its
 * locale tag from GLib's language list. Paths are only composed here, not created on disk.
 */
#include "platform/linux/paths_xdg.h"

#include <glib.h>

#include <fmt/format.h>

namespace platform {

std::expected<std::filesystem::path, std::string> app_dir_under(std::string_view base,
                                                                std::string_view what) {
    if (base.empty()) return std::unexpected(fmt::format("the user {} directory is unknown", what));
    std::filesystem::path dir(base);
    // A relative base would make the result depend on the working directory.
    if (!dir.is_absolute())
        return std::unexpected(
            fmt::format("the user {} directory is not an absolute path: \"{}\"", what, base));
    return dir / kAppIdentifier;
}

std::string locale_tag(std::string_view raw) {
    // "de_DE.UTF-8" becomes "de_DE"; with neither mark present, find_first_of gives npos and
    // substr keeps the whole name.
    std::string_view tag = raw.substr(0, raw.find_first_of(".@"));
    // Tested after the cut, so "C.UTF-8" also gives the empty string.
    if (tag == "C" || tag == "POSIX") return {};
    return std::string(tag);
}

namespace {

class XdgPaths final : public Paths {
public:
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        return app_dir_under(g_get_user_data_dir(), "data");
    }
    std::expected<std::filesystem::path, std::string> app_log_dir() const override {
        return app_dir_under(g_get_user_state_dir(), "state");
    }
    std::string preferred_locale() const override {
        // GLib orders this list by preference and owns it, so the first entry is used and nothing
        // is freed.
        const gchar* const* names = g_get_language_names();
        return names && names[0] ? locale_tag(names[0]) : std::string();
    }
};

}  // namespace

std::unique_ptr<Paths> make_xdg_paths() { return std::make_unique<XdgPaths>(); }

}  // namespace platform
