/*
 * Exercises the XDG autostart service against a throwaway config directory, and the text of its
 * desktop entry on its own. The fixture redirects GLib once for the suite and clears the autostart
 * directory before each test, so tests do not see each other's entries. Entries are compared with
 * the expected text and also handed to desktop-file-validate, which must therefore be installed
 * for those tests to pass.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/autostart_xdg.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk for whoever
// reads it next. Existing content is replaced; a missing directory is not created.
void spill(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// desktop-file-validate's verdict: empty when the entry is valid, else what it printed.
std::string validate(const fs::path& path) {
    const gchar* argv[] = {"desktop-file-validate", path.c_str(), nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // When the tool cannot be started, GLib's message is returned, so the caller's comparison with
    // "" fails and shows the cause. The output buffers are only filled, and need freeing, on
    // success.
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                      nullptr, &out, &err, &status, &error)) {
        std::string text = error->message;
        g_error_free(error);
        return text;
    }
    std::string text = std::string(out) + err;
    g_free(out);
    g_free(err);
    // An entry is invalid if the tool exits with a failure or prints "error:"; hints and warnings
    // alone are let through.
    const bool ok = g_spawn_check_wait_status(status, nullptr);
    return ok && text.find("error:") == std::string::npos ? "" : "invalid: " + text;
}

// The service reads GLib's config directory, which GLib fixes at its first use in the
// process: point XDG_CONFIG_HOME at a throwaway directory before anything asks.
class AutostartXdg : public ::testing::Test {
protected:
    // The order matters: mkdtemp fills in the X's of the writable array, the variable is set, and
    // only then is GLib asked, which fixes the directory for the process. If GLib had already
    // fixed another one, the comparison notices it.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/wendrix-autostart-XXXXXX";
        config_ = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        cached_elsewhere_ = fs::path(g_get_user_config_dir()) != config_;
    }
    static void TearDownTestSuite() { fs::remove_all(config_); }

    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test touches the user's
        // real autostart directory.
        ASSERT_FALSE(cached_elsewhere_) << "GLib's config directory was fixed before this suite";
        fs::remove_all(config_ / "autostart");
    }

    fs::path entry() const { return config_ / "autostart" / "wendrix.desktop"; }

    static fs::path config_;
    static bool cached_elsewhere_;
    // Built anew for each test, after SetUpTestSuite has redirected the config directory.
    std::unique_ptr<platform::Autostart> autostart_ = platform::make_xdg_autostart();
};

fs::path AutostartXdg::config_;
bool AutostartXdg::cached_elsewhere_ = false;

TEST_F(AutostartXdg, EnableWritesAValidEntryForThisProgram) {
    EXPECT_FALSE(autostart_->is_enabled());
    ASSERT_TRUE(autostart_->enable().has_value());

    ASSERT_EQ(*platform::autostart_entry_path(), entry());
    // The link names the running test binary, which is the program that enable() must register.
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(slurp(entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Wendrix\n"
              "Exec=" + platform::desktop_exec_arg(exe) + "\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(validate(entry()), "");
    EXPECT_TRUE(autostart_->is_enabled());
    // SetUp removed the directory, so enable() created it, with access for the owner alone (0700).
    EXPECT_EQ(fs::status(config_ / "autostart").permissions(), fs::perms::owner_all);
}

TEST_F(AutostartXdg, EnableReplacesAnOldEntryByRename) {
    fs::create_directories(config_ / "autostart");
    spill(entry(), "[Desktop Entry]\nName=old\n");
    // A second name for the old file: rewriting in place would change it too.
    fs::create_hard_link(entry(), config_ / "old-entry");

    ASSERT_TRUE(autostart_->enable().has_value());
    EXPECT_EQ(slurp(config_ / "old-entry"), "[Desktop Entry]\nName=old\n");
    EXPECT_NE(slurp(entry()).find("Name=Wendrix\n"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(config_ / "autostart"))
        names.push_back(e.path().filename());
    // Comparing the whole list proves that the entry is the only file in the directory.
    EXPECT_EQ(names, std::vector<std::string>{"wendrix.desktop"}) << "no temporary file left";
}

TEST_F(AutostartXdg, DisableRemovesTheEntryAndToleratesItsAbsence) {
    ASSERT_TRUE(autostart_->enable().has_value());
    ASSERT_TRUE(autostart_->disable().has_value());
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(autostart_->is_enabled());
    // Disabling twice succeeds, since the wanted state is already reached.
    EXPECT_TRUE(autostart_->disable().has_value());
}

TEST_F(AutostartXdg, FilesystemRefusalsAreErrors) {
    // "autostart" taken by a plain file: nothing can be created below it.
    spill(config_ / "autostart", "not a directory");
    const auto enabled = autostart_->enable();
    ASSERT_FALSE(enabled.has_value());
    EXPECT_NE(enabled.error().find((config_ / "autostart").string()), std::string::npos)
        << enabled.error();
    // The plain file has to go first, or the directories below could not be created in its place.
    fs::remove(config_ / "autostart");

    // The entry's name taken by a directory that is not empty: it cannot be removed.
    fs::create_directories(entry() / "inside");
    const auto disabled = autostart_->disable();
    ASSERT_FALSE(disabled.has_value());
    EXPECT_NE(disabled.error().find(entry().string()), std::string::npos) << disabled.error();
    // Something exists under the entry's name, yet a directory there does not count as enabled.
    EXPECT_FALSE(autostart_->is_enabled());
}

TEST(AutostartEntry, ExecArgumentQuoting) {
    struct Case {
        std::string path, arg;
    };
    // A space, quote, dollar, backtick or backslash puts the argument in double quotes, and inside
    // them all of these but the space get a backslash. The apostrophe and parentheses stay as they
    // are. A percent sign is doubled with or without quotes, as it would otherwise start a field
    // code, and does not call for quotes by itself; nor do non-ASCII letters.
    const std::vector<Case> cases = {
        {"/usr/bin/wendrix", "/usr/bin/wendrix"},
        {"/opt/My Apps/wendrix", "\"/opt/My Apps/wendrix\""},
        {"/opt/100%/wendrix", "/opt/100%%/wendrix"},
        {"/opt/a b%/w", "\"/opt/a b%%/w\""},
        {"/opt/$HOME`x`/\"q\"/w", "\"/opt/\\$HOME\\`x\\`/\\\"q\\\"/w\""},
        {"/opt/back\\slash/w", "\"/opt/back\\\\slash/w\""},
        {"/opt/it's (1)/w", "\"/opt/it's (1)/w\""},
        {"/opt/naïve-приложение/w", "/opt/naïve-приложение/w"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::desktop_exec_arg(c.path), c.arg) << c.path;
}

TEST(AutostartEntry, AwkwardProgramPathsStayValid) {
    char tmpl[] = "/tmp/wendrix-entry-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    struct Case {
        std::string path, exec_line;  // the Exec line as the file holds it
    };
    // Two layers of escaping add up: one backslash in the path becomes two through quoting and
    // four in the file, and the \$ from quoting is stored as \\$.
    const std::vector<Case> cases = {
        {"/opt/My Apps/wendrix", "Exec=\"/opt/My Apps/wendrix\""},
        {"/opt/100%/wendrix", "Exec=/opt/100%%/wendrix"},
        // The key file's own escaping doubles the quoting's backslashes once more.
        {"/opt/back\\slash/w", "Exec=\"/opt/back\\\\\\\\slash/w\""},
        {"/opt/$x \"y\"/w", "Exec=\"/opt/\\\\$x \\\\\"y\\\\\"/w\""},
    };
    for (const auto& c : cases) {
        const std::string text = platform::autostart_entry(c.path);
        // The newlines on both sides make the match cover the whole line, so extra text before or
        // after it fails.
        EXPECT_NE(text.find("\n" + c.exec_line + "\n"), std::string::npos) << text;
        // Each row overwrites the same file. The name keeps its .desktop ending because the
        // validator checks that too.
        spill(dir / "wendrix.desktop", text);
        EXPECT_EQ(validate(dir / "wendrix.desktop"), "") << c.path;
    }
    // The checks above are non-fatal, so the directory is removed even when a row fails.
    fs::remove_all(dir);
}

}  // namespace
