#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hotkey.h"
#include "l10n.h"
#include "platform/linux/store_json.h"
#include "platform/shortcuts.h"
#include "settings.h"
#include "support/files.h"
#include "support/test_app.h"

namespace settings {
// Failures show the record, not its bytes.
void PrintTo(const Settings& s, std::ostream* os) { *os << to_page_json(s).dump(); }
}  // namespace settings

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using settings::Settings;
using testing_support::TestApp;

Settings with(std::function<void(Settings&)> change) {
    Settings s;
    change(s);
    return s;
}

TEST(SettingsReading, RulesTable) {
    struct Row {
        const char* input;
        std::optional<Settings> want;  // nullopt: refused
    };
    const Row rows[] = {
        {R"({})", Settings{}},
        {R"({"provider":"qwen"})", with([](Settings& s) { s.provider = "qwen"; })},
        {R"({"unknown":{"deep":[1,null]},"Provider":5})", Settings{}},
        {R"({"insertDelayMs":18446744073709551615,"typingSpeedWpm":4294967295})",
         with([](Settings& s) {
             s.insert_delay_ms = 18446744073709551615ull;
             s.typing_speed_wpm = 4294967295u;
         })},
        {R"({"locale":"ru","locale":"en"})", with([](Settings& s) { s.locale = "en"; })},
        {R"({"autostart":true,"statsEnabled":false})",
         with([](Settings& s) {
             s.autostart = true;
             s.stats_enabled = false;
         })},
        {R"(["qwen"])", with([](Settings& s) { s.provider = "qwen"; })},
        {R"([])", Settings{}},
        {R"(["a","b","c","d","e","f",1,true,"g","h",2,false,"i"])",
         Settings{"a", "b", "c", "d", "e", "f", 1, true, "g", "h", 2, false, "i"}},
        {R"(["a","b","c","d","e","f",1,true,"g","h",2,false,"i","extra"])", std::nullopt},
        {R"({"insertDelayMs":50.0})", std::nullopt},
        {R"({"insertDelayMs":5e1})", std::nullopt},
        {R"({"insertDelayMs":-1})", std::nullopt},
        {R"({"insertDelayMs":18446744073709551616})", std::nullopt},
        {R"({"insertDelayMs":"50"})", std::nullopt},
        {R"({"typingSpeedWpm":4294967296})", std::nullopt},
        {R"({"theme":null})", std::nullopt},
        {R"({"provider":1})", std::nullopt},
        {R"({"autostart":"true"})", std::nullopt},
        {R"({"autostart":1})", std::nullopt},
        {R"("text")", std::nullopt},
        {R"(12)", std::nullopt},
        {R"(true)", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& row : rows) {
        auto got = settings::from_json(json::parse(row.input));
        if (row.want) {
            ASSERT_TRUE(got) << row.input << ": " << got.error();
            EXPECT_EQ(*got, *row.want) << row.input;
        } else {
            EXPECT_FALSE(got) << row.input;
        }
    }
}

TEST(SettingsForms, PageFormIsCompactInRecordOrder) {
    Settings s;
    s.token = "sk-1";
    EXPECT_EQ(settings::to_page_json(s).dump(),
              R"({"provider":"openai","endpoint":"","token":"sk-1","model":"whisper-1","language":"",)"
              R"("hotkey":"Cmd+Shift+Space","insertDelayMs":50,"autostart":false,"theme":"system",)"
              R"("inputDevice":"","typingSpeedWpm":40,"statsEnabled":true,"locale":"auto"})");
}

// The real store service on a temporary directory, for the file's exact bytes.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        service = platform::make_json_store_service([this] { return std::expected<fs::path, std::string>(dir); });
        t.extra.store = service.get();
    }
    platform::App& app() { return t.app(); }
    std::string file() { return testing_support::slurp(dir / "settings.json"); }

    testing_support::TempDir temp;
    fs::path dir = temp.path();
    std::unique_ptr<platform::StoreService> service;
    TestApp t;
};

TEST_F(SettingsFile, SavedFileHoldsKeysInByteOrderWithoutTheToken) {
    Settings s;
    s.token = "secret-token";
    s.endpoint = "https://api.example.com/v1";
    ASSERT_TRUE(settings::save_settings(app(), s));
    EXPECT_EQ(file(),
              "{\n"
              "  \"settings\": {\n"
              "    \"autostart\": false,\n"
              "    \"endpoint\": \"https://api.example.com/v1\",\n"
              "    \"hotkey\": \"Cmd+Shift+Space\",\n"
              "    \"inputDevice\": \"\",\n"
              "    \"insertDelayMs\": 50,\n"
              "    \"language\": \"\",\n"
              "    \"locale\": \"auto\",\n"
              "    \"model\": \"whisper-1\",\n"
              "    \"provider\": \"openai\",\n"
              "    \"statsEnabled\": true,\n"
              "    \"theme\": \"system\",\n"
              "    \"token\": \"\",\n"
              "    \"typingSpeedWpm\": 40\n"
              "  }\n"
              "}");
    EXPECT_EQ(t.credentials.secret, "secret-token");
    EXPECT_EQ(settings::load_settings(app()), s);
}

TEST_F(SettingsFile, MissingOrBrokenFileGivesDefaultsAndFirstSaveReplacesIt) {
    EXPECT_EQ(settings::load_settings(app()), Settings{});
    std::ofstream(dir / "settings.json") << "{ not json";
    // The store was opened before the file appeared: still the empty store in memory.
    EXPECT_EQ(settings::load_settings(app()), Settings{});
    ASSERT_TRUE(settings::save_settings(app(), Settings{}));
    EXPECT_EQ(file().rfind("{\n  \"settings\": {", 0), 0u);
}

TEST_F(SettingsFile, RefusedStoredValueGivesDefaultsAndLeavesFileAlone) {
    const std::string text = R"({"settings":{"provider":"qwen","insertDelayMs":50.0},"googleApiKey":"k"})";
    std::ofstream(dir / "settings.json") << text;
    EXPECT_EQ(settings::load_settings(app()), Settings{});
    EXPECT_EQ(file(), text);
}

TEST_F(SettingsFile, UnknownTopLevelKeysSurviveASave) {
    std::ofstream(dir / "settings.json") << R"({"googleApiKey":"abc","settings":{}})";
    ASSERT_TRUE(settings::save_settings(app(), Settings{}));
    EXPECT_NE(file().find("\"googleApiKey\": \"abc\""), std::string::npos);
}

TEST_F(SettingsFile, SaveThatTheNextStartCouldNotReadIsRefusedAndStoresNothing) {
    const Settings old = with([](Settings& s) {
        s.provider = "qwen";
        s.token = "old-token";
    });
    ASSERT_TRUE(settings::save_settings(app(), old));
    const std::string before = file();
    const Settings huge = with([](Settings& s) {
        s.endpoint = std::string(5 << 20, 'x');
        s.token = "new-token";
    });
    auto r = settings::save_settings(app(), huge);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), l10n::t("err.settings.too_large"));
    EXPECT_EQ(file(), before);
    EXPECT_EQ(t.credentials.stores, 1);
    EXPECT_EQ(t.credentials.secret, "old-token");
    EXPECT_EQ(settings::load_settings(app()), old);
}

// The save path against in-memory fakes.
class SavePath : public ::testing::Test {
protected:
    void TearDown() override { l10n::set_locale("en"); }
    std::shared_ptr<testing_support::MemoryStore> store() { return t.store.store("settings.json"); }
    // A store that holds a record, so the token is looked up in the credential store.
    void stored_record() { store()->data["settings"] = json::object(); }
    TestApp t;
};

TEST_F(SavePath, StoreThatCannotOpenStoresNothing) {
    t.store.open_error = "no data directory";
    auto r = settings::save_settings(t.app(), with([](Settings& s) { s.autostart = true; }));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no data directory");
    EXPECT_TRUE(t.autostart.calls.empty());
    EXPECT_EQ(t.credentials.stores, 0);
}

TEST_F(SavePath, FailedFileWriteKeepsNewRecordInMemoryAndStopsThere) {
    store()->save_error = "disk full";
    const Settings next = with([](Settings& s) {
        s.autostart = true;
        s.locale = "ru";
    });
    auto r = settings::save_settings(t.app(), next);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "disk full");
    EXPECT_EQ(settings::load_settings(t.app()), next);
    EXPECT_TRUE(t.autostart.calls.empty());
    EXPECT_TRUE(t.shell.events.empty());
}

TEST_F(SavePath, AutostartFailureKeepsRecordAndSkipsLanguage) {
    t.autostart.error = "read-only config";
    const Settings next = with([](Settings& s) {
        s.autostart = true;
        s.locale = "ru";
    });
    auto r = settings::save_settings(t.app(), next);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to change autostart: read-only config");
    EXPECT_EQ(settings::load_settings(t.app()), next);
    EXPECT_TRUE(t.shell.events.empty());
    EXPECT_EQ(l10n::locale(), "en");
    // The same record again: nothing differs from the stored one, so neither is applied.
    t.autostart.error.reset();
    ASSERT_TRUE(settings::save_settings(t.app(), next));
    EXPECT_EQ(t.autostart.calls.size(), 1u);
    EXPECT_TRUE(t.shell.events.empty());
}

TEST_F(SavePath, AutostartAndLocaleAppliedOnlyWhenChanged) {
    const Settings next = with([](Settings& s) {
        s.autostart = true;
        s.locale = "ru";
    });
    ASSERT_TRUE(settings::save_settings(t.app(), next));
    EXPECT_EQ(t.autostart.calls, std::vector<bool>{true});
    ASSERT_EQ(t.shell.events.size(), 1u);
    EXPECT_EQ(t.shell.events[0].first, "locale-changed");
    EXPECT_EQ(t.shell.events[0].second, json("ru"));
    EXPECT_EQ(l10n::locale(), "ru");
    ASSERT_TRUE(settings::save_settings(t.app(), next));
    EXPECT_EQ(t.autostart.calls.size(), 1u);
    EXPECT_EQ(t.shell.events.size(), 1u);
}

TEST_F(SavePath, LocaleEventSentEvenWithoutAChange) {
    t.paths.locale = "en_GB";
    ASSERT_TRUE(settings::save_settings(t.app(), with([](Settings& s) { s.locale = "en"; })));
    ASSERT_EQ(t.shell.events.size(), 1u);
    EXPECT_EQ(t.shell.events[0].second, json("en"));
}

TEST_F(SavePath, TokenGoesToCredentialsNeverToTheStore) {
    ASSERT_TRUE(settings::save_settings(t.app(), with([](Settings& s) { s.token = "tok"; })));
    EXPECT_EQ(t.credentials.secret, "tok");
    EXPECT_EQ((*store()->saved)["settings"]["token"], json(""));
    EXPECT_EQ(settings::load_settings(t.app()).token, "tok");
}

TEST_F(SavePath, TokenFoundInTheFileIsReadAndMovedByTheNextSave) {
    store()->data["settings"] = {{"token", "old-file-token"}};
    const Settings loaded = settings::load_settings(t.app());
    EXPECT_EQ(loaded.token, "old-file-token");
    ASSERT_TRUE(settings::save_settings(t.app(), loaded));
    EXPECT_EQ(t.credentials.secret, "old-file-token");
    EXPECT_EQ((*store()->saved)["settings"]["token"], json(""));
}

TEST_F(SavePath, RefusedTokenFailsTheSaveAndStoresNothing) {
    t.credentials.store_error = testing_support::store_failure("keyring locked");
    auto r = settings::save_settings(t.app(), with([](Settings& s) {
        s.token = "tok";
        s.provider = "qwen";
    }));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("keyring locked"), std::string::npos);
    EXPECT_EQ(r.error().find("tok\""), std::string::npos);
    EXPECT_EQ(store()->saves, 0);
    EXPECT_EQ(settings::load_settings(t.app()).provider, "openai");
}

TEST_F(SavePath, TokenOverTheLimitIsRefusedBeforeTheCredentialStore) {
    const std::string longest(settings::kMaxTokenBytes, 't');
    ASSERT_TRUE(settings::save_settings(t.app(), with([&](Settings& s) { s.token = longest; })));
    EXPECT_EQ(t.credentials.stores, 1);
    for (const char* code : {"en", "ru"}) {
        l10n::set_locale(code);
        auto r = settings::save_settings(t.app(), with([&](Settings& s) {
            s.token = longest + "t";
            s.provider = "qwen";
        }));
        ASSERT_FALSE(r) << code;
        EXPECT_EQ(r.error(), l10n::t("err.settings.token_too_long")) << code;
        EXPECT_FALSE(r.error().empty());
    }
    EXPECT_EQ(t.credentials.stores, 1);
    EXPECT_EQ(store()->saves, 1);
    EXPECT_EQ(settings::load_settings(t.app()).provider, "openai");
}

TEST_F(SavePath, UnreadableCredentialsNeverLeadToRemoval) {
    stored_record();
    t.credentials.secret = "kept";
    t.credentials.read_error = testing_support::store_failure("no secret service");
    // The page saw an empty token because the read failed, and saves it back.
    const Settings seen = settings::load_settings(t.app());
    EXPECT_EQ(seen.token, "");
    ASSERT_TRUE(settings::save_settings(t.app(), seen));
    EXPECT_EQ(t.credentials.removes, 0);
    EXPECT_EQ(t.credentials.secret, "kept");
}

TEST_F(SavePath, ClearingTheTokenRemovesTheItem) {
    stored_record();
    t.credentials.secret = "tok";
    ASSERT_TRUE(settings::save_settings(t.app(), Settings{}));
    EXPECT_EQ(t.credentials.removes, 1);
    EXPECT_FALSE(t.credentials.secret);
    // Nothing stored any more: a further empty save does not ask to remove again.
    ASSERT_TRUE(settings::save_settings(t.app(), Settings{}));
    EXPECT_EQ(t.credentials.removes, 1);
}

TEST_F(SavePath, FailedRemovalFailsTheSaveBeforeTheFile) {
    stored_record();
    t.credentials.secret = "tok";
    t.credentials.remove_error = testing_support::store_failure("denied");
    auto r = settings::save_settings(t.app(), Settings{});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("denied"), std::string::npos);
    EXPECT_EQ(store()->saves, 0);
}

TEST_F(SavePath, UnchangedTokenIsNotWrittenAgain) {
    stored_record();
    t.credentials.secret = "tok";
    ASSERT_TRUE(settings::save_settings(t.app(), with([](Settings& s) { s.token = "tok"; })));
    EXPECT_EQ(t.credentials.stores, 0);
}

// An app as it stands after start-up and a first save: `old` stored, its token in the credential
// store, its hotkey registered and nothing logged yet.
struct Running {
    explicit Running(const Settings& old) {
        l10n::set_locale("en");
        t.credentials.address = settings::token_address(old);
        EXPECT_TRUE(settings::save_settings(t.app(), old));
        t.autostart.calls.clear();
        t.shell.events.clear();
        t.shortcuts.calls.clear();
        stored = store()->data;
        log.emplace();
    }
    ~Running() { l10n::set_locale("en"); }
    std::shared_ptr<testing_support::MemoryStore> store() { return t.store.store("settings.json"); }
    std::optional<std::string> registered() {
        std::lock_guard lock(hotkey::REGISTERED.mu);
        if (!hotkey::REGISTERED.value) return std::nullopt;
        return hotkey::REGISTERED.value->normalized;
    }
    std::vector<std::string> grabs() {
        std::vector<std::string> out;
        for (const auto& [name, handler] : t.shortcuts.registered) out.push_back(name);
        return out;
    }

    TestApp t;
    json stored;
    std::optional<testing_support::LogCapture> log;
};

const Settings kOld = with([](Settings& s) {
    s.provider = "qwen";
    s.token = "old-token";
});
const platform::Shortcut kCtrlF5{platform::kControl, "F5"};

// A hotkey that another program holds: the save is refused as a whole, whatever else the
// record changes, and the hotkey in use stays the stored one.
TEST(SaveRefusedHotkey, StoresNothingAndKeepsTheOldHotkey) {
    struct Case {
        const char* what;
        std::function<void(Settings&)> change;
        std::function<void(Running&)> before = [](Running&) {};
    };
    const Case cases[] = {
        {"the hotkey alone", [](Settings&) {}},
        {"a new token", [](Settings& s) { s.token = "new-token"; }},
        {"a cleared token", [](Settings& s) { s.token.clear(); }},
        {"start at login", [](Settings& s) { s.autostart = true; }},
        {"the language", [](Settings& s) { s.locale = "ru"; }},
        {"every field",
         [](Settings& s) {
             s = Settings{"google", "https://e", "t2", "m", "de", "", 9, true, "dark", "mic", 70, false, "zh"};
         }},
        {"over a damaged file",
         [](Settings& s) { s.provider = "openai"; },
         [](Running& r) {
             r.store()->data.erase("settings");
             r.store()->damaged = true;
             r.stored = r.store()->data;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Running r(kOld);
        c.before(r);
        const bool damaged = r.store()->damaged;
        const Settings was = settings::load_settings(r.t.app());
        r.t.shortcuts.refuse = kCtrlF5;
        Settings next = kOld;
        c.change(next);
        next.hotkey = "Ctrl+F5";

        auto got = settings::save_settings(r.t.app(), next);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), l10n::t("notify.hotkey.register_failed",
                                       {{"hotkey", "Ctrl+F5"}, {"error", r.t.shortcuts.refuse_text}}));
        EXPECT_EQ(r.store()->saves, 1);
        EXPECT_EQ(r.store()->data, r.stored);
        EXPECT_EQ(r.store()->damaged, damaged);
        // A changed token was kept before the hotkey was tried, and went back with it.
        EXPECT_EQ(r.t.credentials.secret, "old-token");
        EXPECT_TRUE(r.t.autostart.calls.empty());
        EXPECT_TRUE(r.t.shell.events.empty());
        EXPECT_EQ(l10n::locale(), "en");
        EXPECT_EQ(settings::load_settings(r.t.app()), was);
        EXPECT_EQ(r.registered(), "CMD+SHIFT+SPACE");
        EXPECT_EQ(r.grabs(), std::vector<std::string>{"Shift+Super+Space"});
    }
}

// A save that registered its hotkey and then could not store the record puts back the hotkey
// that was registered before, the one the file still names; the error is the failed step's.
TEST(SaveFailingAfterTheHotkey, PutsThePreviousHotkeyBack) {
    struct Case {
        const char* what;
        const char* hotkey;
        std::function<void(Running&, Settings&)> fault;
        std::string error;
    };
    const Case cases[] = {
        {"file write", "Ctrl+F5", [](Running& r, Settings&) { r.store()->save_error = "disk full"; }, "disk full"},
        {"token kept", "Ctrl+F5",
         [](Running& r, Settings& s) {
             r.t.credentials.store_error = testing_support::store_failure("keyring locked");
             s.token = "new-token";
         },
         "Failed to keep the token in the system credential store: keyring locked"},
        {"token removed", "Ctrl+F5",
         [](Running& r, Settings& s) {
             r.t.credentials.remove_error = testing_support::store_failure("denied");
             s.token.clear();
         },
         "Failed to remove the token from the system credential store: denied"},
        {"damaged file kept aside", "Ctrl+F5",
         [](Running& r, Settings&) {
             r.store()->data.erase("settings");
             r.store()->damaged = true;
             r.store()->set_aside_error = "read-only directory";
         },
         "read-only directory"},
        // The same hotkey in another spelling: nothing to register, nothing to put back.
        {"file write, same hotkey", "cmd + shift + space",
         [](Running& r, Settings&) { r.store()->save_error = "disk full"; }, "disk full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Running r(kOld);
        Settings next = kOld;
        next.hotkey = c.hotkey;
        c.fault(r, next);

        auto got = settings::save_settings(r.t.app(), next);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        EXPECT_EQ(r.registered(), "CMD+SHIFT+SPACE");
        EXPECT_EQ(r.grabs(), std::vector<std::string>{"Shift+Super+Space"});
        if (hotkey::normalized(c.hotkey) == "CMD+SHIFT+SPACE") {
            EXPECT_TRUE(r.t.shortcuts.calls.empty());
            EXPECT_EQ(r.log->lines(), std::vector<std::string>{});
        }
        // The hotkey of the record saved next is registered as usual.
        r.t.store.store("settings.json")->save_error.reset();
        r.t.credentials.store_error.reset();
        r.t.credentials.remove_error.reset();
        r.store()->set_aside_error.reset();
        ASSERT_TRUE(settings::save_settings(r.t.app(), next));
        EXPECT_EQ(r.registered(), hotkey::normalized(c.hotkey));
    }
}

// When the previous hotkey cannot come back either, the save still returns its own failure and
// the log says which hotkey stayed out.
TEST(SaveFailingAfterTheHotkey, PreviousHotkeyRefusedOnItsWayBackIsLogged) {
    Running r(kOld);
    r.store()->save_error = "disk full";
    // Another program takes the old combination as soon as ours lets it go.
    r.t.shortcuts.refuse = platform::Shortcut{platform::kSuper | platform::kShift, "Space"};
    Settings next = kOld;
    next.hotkey = "Ctrl+F5";

    auto got = settings::save_settings(r.t.app(), next);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "disk full");
    // Some hotkey keeps working, and the record says which.
    EXPECT_EQ(r.registered(), "CTRL+F5");
    EXPECT_EQ(r.grabs(), std::vector<std::string>{"Ctrl+F5"});
    EXPECT_EQ(r.log->lines(),
              (std::vector<std::string>{
                  "[wendrix_lib::hotkey][INFO] [hotkey] hotkey registered: Ctrl+F5",
                  "[wendrix_lib::settings][ERROR] [settings] не удалось вернуть прежний хоткей: " +
                      l10n::t("notify.hotkey.register_failed",
                              {{"hotkey", "Cmd+Shift+Space"}, {"error", r.t.shortcuts.refuse_text}}),
              }));
}

// A record as the next start would read it: the file as last written, and the credential store
// as it stands now.
Settings after_restart(Running& r) {
    TestApp next_start;
    if (r.store()->saved) next_start.store.store("settings.json")->data = *r.store()->saved;
    next_start.credentials.address = r.t.credentials.address;
    next_start.credentials.secret = r.t.credentials.secret;
    next_start.credentials.others = r.t.credentials.others;
    return settings::load_settings(next_start.app());
}

// A file write that fails after the new token went into the credential store: the store gets the
// previous token back (or loses the item when there was none), the hotkey in use goes back, and
// no load, in this run or after a restart, pairs one provider's address with another's token.
TEST(SaveFailingAfterTheToken, NoLoadPairsATokenWithAnotherAddress) {
    struct Fault {
        const char* what;
        const char* error;
    };
    const Fault faults[] = {
        {"disk full", "failed to write /data/settings.json: No space left on device"},
        {"read-only folder", "failed to create a temporary file for /data/settings.json: Read-only file system"},
    };
    struct Change {
        const char* what;
        std::function<void(Settings&)> apply;
        bool token_changed;
        Settings old = with([](Settings& s) {
            s.endpoint = "https://a.example/v1";
            s.token = "token-A";
        });
    };
    const Change changes[] = {
        {"token", [](Settings& s) { s.token = "token-B"; }, true},
        // The token is kept per address: a new address is a new item too.
        {"endpoint", [](Settings& s) { s.endpoint = "https://b.example/v1"; }, true},
        {"endpoint and token",
         [](Settings& s) {
             s.endpoint = "https://b.example/v1";
             s.token = "token-B";
         },
         true},
        {"first token", [](Settings& s) { s.token = "token-B"; }, true,
         with([](Settings& s) { s.endpoint = "https://a.example/v1"; })},
        {"token cleared", [](Settings& s) { s.token.clear(); }, true},
    };
    for (const auto& fault : faults) {
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(fault.what) + ", " + change.what);
            Running r(change.old);
            const std::optional<std::string> old_item = r.t.credentials.secret;
            Settings next = change.old;
            change.apply(next);
            next.hotkey = "Ctrl+F5";
            r.store()->save_error = fault.error;

            auto got = settings::save_settings(r.t.app(), next);
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), fault.error);
            EXPECT_EQ(r.t.credentials.secret, old_item);
            EXPECT_EQ(r.registered(), "CMD+SHIFT+SPACE");
            EXPECT_EQ(r.grabs(), std::vector<std::string>{"Shift+Super+Space"});
            // In this run the new record stays in memory only when its token's item is the old one.
            EXPECT_EQ(settings::load_settings(r.t.app()), change.token_changed ? change.old : next);
            EXPECT_EQ(after_restart(r), change.old);
        }
    }
}

// The credential store is asked before the hotkey is touched: while it has not answered, and
// when it never does, the hotkey in use is the one the file names.
TEST(SaveWaitingOnTheCredentialStore, KeepsTheOldHotkeyAndLaterSavesGoThrough) {
    Running r(kOld);
    Settings next = kOld;
    next.token = "new-token";
    next.hotkey = "Ctrl+F5";
    std::vector<std::optional<std::string>> in_use_while_pending;
    r.t.credentials.while_pending = [&] { in_use_while_pending.push_back(r.registered()); };
    r.t.credentials.store_error = testing_support::store_silent();

    auto got = settings::save_settings(r.t.app(), next);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), l10n::t("err.settings.credentials_timeout", {{"seconds", "90"}}));
    ASSERT_FALSE(in_use_while_pending.empty());
    for (const auto& in_use : in_use_while_pending) EXPECT_EQ(in_use, "CMD+SHIFT+SPACE");
    EXPECT_TRUE(r.t.shortcuts.calls.empty());
    EXPECT_EQ(r.store()->saves, 1);
    EXPECT_EQ(r.t.credentials.secret, "old-token");

    // The page shows the stored token again; a change of another field is stored.
    Settings theme = kOld;
    theme.theme = "dark";
    ASSERT_TRUE(settings::save_settings(r.t.app(), theme));
    EXPECT_EQ(r.store()->saves, 2);
    EXPECT_EQ(settings::load_settings(r.t.app()), theme);
}

// What a save says for each way the credential store can fail, at each of its calls.
TEST(SaveWithAFailingCredentialStore, SaysWhatHappenedAndStoresNothing) {
    using testing_support::store_failure;
    using testing_support::store_missing;
    using testing_support::store_silent;
    const auto missing = [] { return l10n::t("err.settings.credentials_missing"); };
    const auto silent = [] { return l10n::t("err.settings.credentials_timeout", {{"seconds", "90"}}); };
    struct Case {
        const char* what;
        std::function<void(testing_support::MemoryCredentials&, Settings&)> fault;
        std::function<std::string()> error;
    };
    const Case cases[] = {
        {"store missing at the read",
         [](auto& c, Settings& s) {
             c.read_error = store_missing();
             s.token = "new-token";
         },
         missing},
        {"store silent at the read",
         [](auto& c, Settings& s) {
             c.read_error = store_silent();
             s.token = "new-token";
         },
         silent},
        {"store refusing the read",
         [](auto& c, Settings& s) {
             c.read_error = store_failure("denied");
             s.token = "new-token";
         },
         [] { return std::string("Failed to read the token from the system credential store: denied"); }},
        {"store missing at the store",
         [](auto& c, Settings& s) {
             c.store_error = store_missing();
             s.token = "new-token";
         },
         missing},
        {"store silent at the store",
         [](auto& c, Settings& s) {
             c.store_error = store_silent();
             s.token = "new-token";
         },
         silent},
        // The item of the address in use: a removal at another address is only a tidy-up.
        {"store missing at the removal",
         [](auto& c, Settings& s) {
             c.remove_error = store_missing();
             s.token.clear();
             s.endpoint = kOld.endpoint;
         },
         missing},
        {"store silent at the removal",
         [](auto& c, Settings& s) {
             c.remove_error = store_silent();
             s.token.clear();
             s.endpoint = kOld.endpoint;
         },
         silent},
    };
    for (const char* code : {"en", "ru"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(code) + ": " + c.what);
            Running r(kOld);
            l10n::set_locale(code);
            Settings next = kOld;
            next.endpoint = "https://b.example/v1";
            c.fault(r.t.credentials, next);

            auto got = settings::save_settings(r.t.app(), next);
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error());
            EXPECT_EQ(r.store()->saves, 1);
            EXPECT_EQ(r.store()->data, r.stored);
            EXPECT_EQ(r.t.credentials.secret, "old-token");
        }
    }
}

// Without a credential store a token typed into the page cannot be kept, but a save that
// carries the token as the page got it (empty, since it could not be read) stores the rest.
TEST(SaveWithoutACredentialStore, OtherSettingsAreStillStored) {
    TestApp t;
    t.credentials.read_error = testing_support::store_missing();
    t.credentials.store_error = testing_support::store_missing();
    t.credentials.remove_error = testing_support::store_missing();
    t.credentials.cache_known = false;
    ASSERT_TRUE(settings::save_settings(t.app(), Settings{}));
    const Settings page = settings::load_settings(t.app());

    Settings typed = page;
    typed.endpoint = "https://api.example/v1";
    typed.token = "sk-typed";
    auto got = settings::save_settings(t.app(), typed);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), l10n::t("err.settings.credentials_missing"));

    Settings theme = page;
    theme.theme = "dark";
    ASSERT_TRUE(settings::save_settings(t.app(), theme));
    EXPECT_EQ(settings::load_settings(t.app()), theme);
    EXPECT_EQ(t.credentials.stores, 0);
    EXPECT_EQ(t.credentials.removes, 0);
}

// A token found in the file moves to the credential store with the next save; when the store
// cannot take it, it stays in the file and the rest of the record is stored all the same.
TEST(SaveWithAFileToken, StaysInTheFileWhenTheStoreCannotTakeIt) {
    TestApp t;
    auto store = t.store.store("settings.json");
    store->data["settings"] = {{"token", "file-token"}, {"endpoint", "https://a.example/v1"}};
    t.credentials.store_error = testing_support::store_missing();
    Settings page = settings::load_settings(t.app());
    ASSERT_EQ(page.token, "file-token");

    page.theme = "dark";
    ASSERT_TRUE(settings::save_settings(t.app(), page));
    EXPECT_EQ((*store->saved)["settings"]["token"], json("file-token"));
    EXPECT_EQ((*store->saved)["settings"]["theme"], json("dark"));
    EXPECT_EQ(settings::load_settings(t.app()), page);

    // A new token is not kept anywhere: the save says why.
    Settings changed = page;
    changed.token = "new-token";
    auto got = settings::save_settings(t.app(), changed);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), l10n::t("err.settings.credentials_missing"));
    EXPECT_EQ(settings::load_settings(t.app()), page);

    // Once the store answers, the token leaves the file.
    t.credentials.store_error.reset();
    ASSERT_TRUE(settings::save_settings(t.app(), page));
    EXPECT_EQ((*store->saved)["settings"]["token"], json(""));
    EXPECT_EQ(t.credentials.secret, "file-token");
}

// A page loaded while the credential store could not be read shows an empty token field: its
// saves never remove the token, even once the store answers again, until the page is shown the
// token or saves one of its own.
TEST(PageWithoutItsToken, AnEmptyFieldNeverRemovesTheToken) {
    TestApp t;
    t.app().manage(std::make_shared<settings::PageToken>());
    const Settings stored = with([](Settings& s) {
        s.endpoint = "https://a.example/v1";
        s.token = "token-A";
    });
    ASSERT_TRUE(settings::save_settings(t.app(), stored));
    t.credentials.cache_known = false;
    t.credentials.read_error = testing_support::store_silent();

    const auto page = settings::load_for_page(t.app());
    EXPECT_EQ(page.record.token, "");
    EXPECT_EQ(page.token_unread, l10n::t("ui.token.not_answering", {{"seconds", "90"}}));
    EXPECT_EQ(settings::to_page_json(page.record).size(), 13u);

    // The store answers again; the page saves what it shows.
    t.credentials.read_error.reset();
    Settings theme = page.record;
    theme.theme = "dark";
    ASSERT_TRUE(settings::save_settings(t.app(), theme));
    EXPECT_EQ(t.credentials.secret, "token-A");
    EXPECT_EQ(t.credentials.removes, 0);

    // Shown the token, an emptied field is a removal again.
    const auto shown = settings::load_for_page(t.app());
    EXPECT_EQ(shown.record.token, "token-A");
    EXPECT_EQ(shown.token_unread, std::nullopt);
    Settings emptied = shown.record;
    emptied.token.clear();
    ASSERT_TRUE(settings::save_settings(t.app(), emptied));
    EXPECT_EQ(t.credentials.secret, std::nullopt);
}

TEST(SyncAutostart, LogsAndLocalisesFailure) {
    TestApp t;
    t.autostart.error = "boom";
    auto r = settings::sync_autostart(t.app(), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), l10n::t("notify.autostart_failed", {{"error", "boom"}}));
    t.autostart.error.reset();
    EXPECT_TRUE(settings::sync_autostart(t.app(), true));
    EXPECT_TRUE(t.autostart.enabled);
}

}  // namespace
