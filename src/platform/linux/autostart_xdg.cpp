/*
 * Turns start at login on and off by writing or deleting one desktop entry in the user's autostart
 * directory. The file itself is the whole state: enabling, disabling and querying each work out
 * its path afresh and keep nothing between calls. Enabling builds the entry's text from the
 * running program's path, which is first quoted as an Exec argument. Failures come back as text
 * for the caller, except in the query, where they read as not enabled.
 */
#include "platform/linux/autostart_xdg.h"
#include "platform/linux/gerror_text.h"

#include <glib.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace platform {

namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

class XdgAutostart final : public Autostart {
public:
    std::expected<void, std::string> enable() override {
        std::error_code ec;
        // The kernel's link names the binary that is really running, whatever argv[0] or the
        // working directory say. Enabling again after the program has moved rewrites the entry
        // with the new path.
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::unexpected("cannot find the running executable: " + ec.message());
        auto path = autostart_entry_path();
        if (!path) return std::unexpected(path.error());
        const auto dir = path->parent_path();
        // A directory that already exists counts as success, so enabling twice is fine; 0700
        // applies only to directories created here.
        if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
            return std::unexpected(
                fmt::format("cannot create {}: {}", dir.string(), g_strerror(errno)));
        }
        const std::string text = autostart_entry(exe);
        GError* error = nullptr;
        // CONSISTENT: a temporary file in the same directory renamed over the entry, so a
        // crash leaves either the old entry or the new one.
        if (!g_file_set_contents_full(
                path->c_str(), text.data(), static_cast<gssize>(text.size()),
                static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                   G_FILE_SET_CONTENTS_ONLY_EXISTING),
                0644, &error)) {
            return std::unexpected(take_error(error));
        }
        return {};
    }

    std::expected<void, std::string> disable() override {
        auto path = autostart_entry_path();
        if (!path) return std::unexpected(path.error());
        std::error_code ec;
        std::filesystem::remove(*path, ec);  // a missing entry is already disabled
        if (ec) return std::unexpected(fmt::format("cannot remove {}: {}", path->string(), ec.message()));
        return {};
    }

    // Tests only that a regular file is there and does not read it, so an entry whose contents
    // were edited still counts as enabled.
    bool is_enabled() const override {
        auto path = autostart_entry_path();
        std::error_code ec;
        return path && std::filesystem::is_regular_file(*path, ec);
    }
};

}  // namespace

std::expected<std::filesystem::path, std::string> autostart_entry_path() {
    const std::filesystem::path config = g_get_user_config_dir();
    if (config.empty() || !config.is_absolute()) {
        return std::unexpected(fmt::format(
            "the user config directory is not an absolute path: \"{}\"", config.string()));
    }
    return config / "autostart" / "wendrix.desktop";
}

std::string desktop_exec_arg(std::string_view path) {
    const bool quote = path.find_first_of(kReserved) != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    for (char c : path) {
        // With quoting on, /opt/a$b c becomes "/opt/a\$b c"; /opt/50% holds no reserved character
        // and becomes /opt/50%% without quotes.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    if (quote) out += '"';
    return out;
}

// Two layers of escaping meet in the Exec line: a \$ from desktop_exec_arg is written to the file
// as \\$, and a reader undoes them in the reverse order.
std::string autostart_entry(const std::filesystem::path& exec_path) {
    GKeyFile* file = g_key_file_new();
    g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE,
                          G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, "Wendrix");
    // set_string adds the key file's own escaping (backslash, newline) on top of the quoting.
    g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC,
                          desktop_exec_arg(exec_path.string()).c_str());
    g_key_file_set_boolean(file, kGroup, "X-GNOME-Autostart-enabled", TRUE);
    gsize length = 0;
    gchar* data = g_key_file_to_data(file, &length, nullptr);
    std::string text(data, length);
    g_free(data);
    g_key_file_free(file);
    return text;
}

std::unique_ptr<Autostart> make_xdg_autostart() { return std::make_unique<XdgAutostart>(); }

}  // namespace platform
