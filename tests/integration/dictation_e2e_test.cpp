// One dictation through the real binary, as a user makes it: the default hotkey is held on
// Xvfb's own keyboard (support/user_keyboard.h) while speech plays into the headless "Test Mic",
// a fake transcription service on 127.0.0.1 answers, and the text lands in a focused window of
// the test's own. Run inside headless.sh, with_pulse.sh and with_dunst.sh (X server, D-Bus
// session, PulseAudio, dunst).
#include <gtest/gtest.h>

// Before any X11 header: Xlib defines macros (Success, Status) that break cpp-httplib.
#include "support/fake_transcriber.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "l10n.h"
#include "services_env.h"
#include "support/dictation_suite.h"
#include "support/sample_texts.h"
#include "support/status_notifier.h"
#include "support/typing_target.h"
#include "support/user_keyboard.h"
#include "support/x_display_suite.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

// Cyrillic, punctuation and a symbol: 24 characters, 6 words.
const std::string kAnswer = "Привет, мир! Цена — 5 €.";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

struct Wav {
    std::uint32_t channels = 0, rate = 0, bits = 0;
    std::string data;
};

// The format and samples of a RIFF/WAVE image, chunk by chunk.
std::optional<Wav> parse_wav(const std::string& b) {
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return std::nullopt;
    Wav w;
    bool fmt = false, data = false;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const std::uint32_t size = le(b, at + 4, 4);
        if (at + 8 + size > b.size()) return std::nullopt;
        if (id == "fmt " && size >= 16) {
            fmt = true;
            w.channels = le(b, at + 10, 2);
            w.rate = le(b, at + 12, 4);
            w.bits = le(b, at + 22, 2);
        } else if (id == "data") {
            data = true;
            w.data = b.substr(at + 8, size);
        }
        at += 8 + size + (size & 1);
    }
    if (!fmt || !data) return std::nullopt;
    return w;
}

// The messages that one module wrote, in order, without date, time, module and level.
std::vector<std::string> messages_of(const std::string& log, const std::string& module) {
    std::vector<std::string> out;
    std::istringstream in(log);
    const std::string tag = "[" + module + "][";
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(tag);
        if (at == std::string::npos) continue;
        out.push_back(line.substr(at + tag.size() - 1));  // "[LEVEL] message"
    }
    return out;
}

std::string regex_escape(const std::string& s) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
}

class Dictation : public DictationSuite {
protected:
    // The app's notifications that dunst has shown, newest first: dunst lists one in its
    // history once it is closed.
    static std::vector<json> wendrix_notifications() {
        services_it::run({"dunstctl", "close-all"});
        const json history = json::parse(services_it::run({"dunstctl", "history"}), nullptr, false);
        std::vector<json> out;
        if (history.is_discarded() || !history.contains("data") || history["data"].empty()) return out;
        for (const auto& n : history["data"][0])
            if (n["appname"]["data"] == "Wendrix") out.push_back(n);
        return out;
    }

    // The text of the dictation's "[asr] error" line, once the log holds it.
    std::string logged_error() {
        if (!app->wait_for_output("[asr] error: ", 60s)) {
            ADD_FAILURE() << app->output();
            return {};
        }
        const std::string prefix = "[ERROR] [asr] error: ";
        for (int i = 0; i < 200; ++i) {
            for (const auto& line : messages_of(read_file(log_file()), "wendrix_lib::hotkey"))
                if (line.starts_with(prefix)) return line.substr(prefix.size());
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << read_file(log_file());
        return {};
    }

    // The notifications shown, once there are more than `before`.
    static std::vector<json> notifications_past(std::size_t before) {
        std::vector<json> shown;
        for (int i = 0; i < 600 && shown.size() <= before; ++i) {
            shown = wendrix_notifications();
            if (shown.size() <= before) std::this_thread::sleep_for(50ms);
        }
        return shown;
    }
};

TEST_F(Dictation, HeldHotkeyRecordsRecognisesTypesAndCounts) {
    FakeTranscriber provider(200, json{{"text", kAnswer}}.dump());
    seed_settings(provider.endpoint());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(dictate());

    EXPECT_EQ(target->wait_text(kAnswer, 60s), kAnswer);
    ASSERT_TRUE(app->wait_for_output("[typer] inserted", 30s)) << app->output();

    // What the service received: one request with a 16 kHz mono WAV that holds the speech.
    const auto requests = provider.wait_for(1, 5s);
    ASSERT_EQ(requests.size(), 1u);
    const auto& req = requests[0];
    EXPECT_EQ(req.path, "/v1/audio/transcriptions");
    EXPECT_EQ(req.authorization, "Bearer e2e-token");
    EXPECT_EQ(req.model, "whisper-1");
    const auto wav = parse_wav(req.file);
    ASSERT_TRUE(wav) << "not a WAV image: " << req.file.size() << " bytes";
    EXPECT_EQ(wav->channels, 1u);
    EXPECT_EQ(wav->rate, 16000u);
    EXPECT_EQ(wav->bits, 16u);
    const std::size_t n = wav->data.size() / 2;
    ASSERT_GT(n, 16000u) << "at least a second of audio";
    int peak = 0;
    double energy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int s = static_cast<std::int16_t>(le(wav->data, 2 * i, 2));
        peak = std::max(peak, std::abs(s));
        energy += static_cast<double>(s) * s;
    }
    EXPECT_GT(peak, 2000) << "speech, not silence";
    EXPECT_GT(std::sqrt(energy / static_cast<double>(n)), 100.0);

    // Nothing more arrives: the window holds exactly the answer.
    EXPECT_EQ(target->settle(1s), "");

    // Counted once, with the answer's words and characters.
    const json stats = json::parse(read_file(data_dir() / "stats.json"), nullptr, false);
    ASSERT_FALSE(stats.is_discarded()) << read_file(data_dir() / "stats.json");
    const json& lifetime = stats["stats"]["lifetime"];
    EXPECT_EQ(lifetime["sessions"], 1);
    EXPECT_EQ(lifetime["words"], 6);
    EXPECT_EQ(lifetime["chars"], 24);
    EXPECT_GT(lifetime["audioSec"].get<double>(), 1.0);
    ASSERT_EQ(stats["stats"]["days"].size(), 1u);
    const json& today = stats["stats"]["days"].begin().value();
    EXPECT_EQ(today, lifetime);

    // The hotkey's start-up line and the dictation's lines, in order, and nothing else.
    const std::string log = read_file(log_file());
    const auto lines = messages_of(log, "wendrix_lib::hotkey");
    const std::vector<std::string> patterns = {
        R"(\[INFO\] \[hotkey\] hotkey registered: Cmd\+Shift\+Space)",
        R"(\[INFO\] \[hotkey\] recording started)",
        R"(\[INFO\] \[hotkey\] recording stopped: \d+\.\d\d s, \d+ raw samples @ 16000 Hz, WAV )" +
            std::to_string(req.file.size()) + " bytes",
        R"(\[INFO\] \[asr\] recognized \(\d+ ms\): «)" + regex_escape(kAnswer) + "»",
        R"(\[INFO\] \[typer\] inserted 24 chars \(delay 0 ms\))",
    };
    ASSERT_EQ(lines.size(), patterns.size()) << log;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << lines[i] << "\n  vs " << patterns[i];
}

TEST_F(Dictation, ServerErrorIsNotifiedAndNothingIsTyped) {
    FakeTranscriber provider(500, "upstream exploded");
    seed_settings(provider.endpoint());
    ASSERT_NO_FATAL_FAILURE(start());
    const std::size_t before = wendrix_notifications().size();
    ASSERT_NO_FATAL_FAILURE(dictate());

    const std::string error = logged_error();
    ASSERT_FALSE(error.empty());
    EXPECT_NE(error.find("500"), std::string::npos) << error;
    EXPECT_NE(error.find("upstream exploded"), std::string::npos) << error;
    EXPECT_EQ(provider.wait_for(1, 5s).size(), 1u);

    // One new notification, with the failure's text.
    l10n::set_locale("ru");
    const std::string expected = l10n::t("notify.asr.failed", {{"error", error}});
    const std::vector<json> shown = notifications_past(before);
    ASSERT_EQ(shown.size(), before + 1) << json(shown).dump();
    EXPECT_EQ(shown[0]["summary"]["data"], "Wendrix");
    EXPECT_EQ(shown[0]["body"]["data"], expected);

    // Nothing typed, nothing counted.
    EXPECT_EQ(target->settle(1500ms), "");
    EXPECT_FALSE(fs::exists(data_dir() / "stats.json"));
    const auto lines = messages_of(read_file(log_file()), "wendrix_lib::hotkey");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[ERROR] [asr] error: " + error);
}

// A service whose error echoes the request: the token it carried is masked in the log, on
// standard output and in the notification, as it stands, JSON-escaped and URL-encoded.
TEST_F(Dictation, AnErrorThatEchoesTheTokenNeverShowsIt) {
    const std::string echo = "Authorization: Bearer e2e-token | "
                             R"({"auth":"Bearer \u0065\u0032\u0065\u002d\u0074\u006f\u006b\u0065\u006e"})"
                             " | auth=Bearer%20%65%32%65%2d%74%6F%6B%65%6E";
    const std::string masked = "Authorization: Bearer \u2022\u2022\u2022 | {\"auth\":\"Bearer \u2022\u2022\u2022\"} | "
                               "auth=Bearer%20\u2022\u2022\u2022";
    FakeTranscriber provider(400, echo);
    seed_settings(provider.endpoint());
    ASSERT_NO_FATAL_FAILURE(start());
    const std::size_t before = wendrix_notifications().size();
    ASSERT_NO_FATAL_FAILURE(dictate());

    l10n::set_locale("ru");
    const std::string error = l10n::t("err.server", {{"status", "400"}, {"body", masked}});
    EXPECT_EQ(logged_error(), error);
    const auto requests = provider.wait_for(1, 5s);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].authorization, "Bearer e2e-token");

    const std::vector<json> shown = notifications_past(before);
    ASSERT_EQ(shown.size(), before + 1) << json(shown).dump();
    const std::string notified = shown[0]["body"]["data"].get<std::string>();
    EXPECT_EQ(notified, l10n::t("notify.asr.failed", {{"error", error}}));

    const std::pair<const char*, std::string> seen_by_user[] = {
        {"log", read_file(log_file())}, {"stdout", app->output()}, {"notification", notified}};
    for (const auto& [where, text] : seen_by_user)
        for (const char* form : {"e2e-token", "\\u0065\\u0032\\u0065", "%65%32%65"})
            EXPECT_EQ(text.find(form), std::string::npos) << form << " in the " << where << ":\n" << text;
}

// A hotkey whose key the answer itself contains: the typed answer must not press it again.
struct OwnKeyCase {
    const char* name;
    const char* hotkey;  // as saved in the settings
    const char* keys;    // as held on the keyboard
    const char* answer;
    friend void PrintTo(const OwnKeyCase& c, std::ostream* os) { *os << c.hotkey; }
};

class DictationOwnKeys : public Dictation, public ::testing::WithParamInterface<OwnKeyCase> {};

TEST_P(DictationOwnKeys, TheTypedAnswerNeverStartsAnotherDictation) {
    const OwnKeyCase& c = GetParam();
    FakeTranscriber provider(200, json{{"text", c.answer}}.dump());
    seed_settings(provider.endpoint(), c.hotkey);
    ASSERT_NO_FATAL_FAILURE(start(c.hotkey));
    ASSERT_NO_FATAL_FAILURE(dictate(c.keys));

    EXPECT_EQ(target->wait_text(c.answer, 60s), c.answer);
    ASSERT_TRUE(app->wait_for_output("[typer] inserted", 30s)) << app->output();
    // Typed once, and one request: nothing more arrives.
    EXPECT_EQ(target->settle(1500ms), "");
    EXPECT_EQ(provider.wait_for(2, 1s).size(), 1u);
    const auto lines = messages_of(read_file(log_file()), "wendrix_lib::hotkey");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[INFO] [hotkey] recording started"), 1) << read_file(log_file());
}

INSTANTIATE_TEST_SUITE_P(Hotkeys, DictationOwnKeys,
                         ::testing::Values(OwnKeyCase{"ShiftA", "Shift+A", "shift+a", "An Apple A day, And Another."},
                                           OwnKeyCase{"Space", "Space", "space", "one two three"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The keyboard as `xmodmap -pke` lists it.
std::string keymap_listing() {
    std::string out;
    if (FILE* p = popen("xmodmap -pke", "r")) {
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

bool caps_locked(Display* d) {
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
}

// Quit from the tray while a long answer is still being typed into a window that is slow to
// read it: the process ends at once with status 0, and leaves the keyboard mapping and Caps
// Lock as they were before the dictation.
TEST_F(Dictation, QuitWhileTypingLeavesTheKeyboardAsItWas) {
    const std::string answer = prose_with_symbols(3000);
    FakeTranscriber provider(200, json{{"text", answer}}.dump());
    seed_settings(provider.endpoint());
    Watcher watcher;  // the tray's menu is served to a StatusNotifierWatcher
    ASSERT_TRUE(watcher.started());
    ASSERT_NO_FATAL_FAILURE(start("Cmd+Shift+Space", {"--stall"}));
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    ASSERT_EQ(registered_items(bus).size(), 1u);

    const KeyCode caps = XKeysymToKeycode(display, XK_Caps_Lock);
    XTestFakeKeyEvent(display, caps, True, CurrentTime);
    XTestFakeKeyEvent(display, caps, False, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(caps_locked(display));
    const std::string keymap = keymap_listing();
    ASSERT_FALSE(keymap.empty());

    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_FALSE(target->wait_some(60s).empty()) << app->output();
    EXPECT_TRUE(click_menu_item(bus, "Выход"));  // the interface is Russian (LANGUAGE=ru_RU)
    EXPECT_EQ(app->wait_exit(5s), std::optional<int>(0)) << app->output();
    g_object_unref(bus);

    EXPECT_EQ(keymap_listing(), keymap);
    EXPECT_TRUE(caps_locked(display)) << "Caps Lock stays on";
    XTestFakeKeyEvent(display, caps, True, CurrentTime);
    XTestFakeKeyEvent(display, caps, False, CurrentTime);
    XSync(display, False);
}

// The user holds the next dictation's hotkey, or only its modifiers, while a long answer is
// still being typed: typing waits until the keys are up, the answer arrives whole, and only the
// whole hotkey makes a second dictation (typed after the first).
struct HeldCase {
    const char* name;
    const char* keys;
    int dictations;
    friend void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.keys; }
};

class DictationHeldKeys : public Dictation, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(DictationHeldKeys, TheAnswerBeingTypedArrivesWhole) {
    const HeldCase& c = GetParam();
    const std::string answer = repeat_to(kRussianProse, 2000);
    FakeTranscriber provider(200, json{{"text", answer}}.dump());
    seed_settings(provider.endpoint());
    ASSERT_NO_FATAL_FAILURE(start("Cmd+Shift+Space", {"--stall"}));
    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_FALSE(target->wait_some(60s).empty()) << app->output();
    if (c.dictations == 2) {
        ASSERT_NO_FATAL_FAILURE(dictate(c.keys));
    } else {
        UserKeyboard keyboard;
        ASSERT_TRUE(keyboard) << "no keyboard besides the XTest ones";
        ASSERT_TRUE(keyboard.chord(c.keys, true));
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(keyboard.chord(c.keys, false));
    }

    std::string want;
    for (int i = 0; i < c.dictations; ++i) want += answer;
    EXPECT_EQ(target->wait_text(want, 120s), want);
    EXPECT_EQ(provider.wait_for(c.dictations + 1, 2s).size(), static_cast<std::size_t>(c.dictations));
    json stats;
    for (int i = 0; i < 100; ++i) {
        stats = json::parse(read_file(data_dir() / "stats.json"), nullptr, false);
        if (!stats.is_discarded() && stats["stats"]["lifetime"]["sessions"] == c.dictations) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(stats.is_discarded());
    EXPECT_EQ(stats["stats"]["lifetime"]["sessions"], c.dictations);
}

INSTANTIATE_TEST_SUITE_P(Held, DictationHeldKeys,
                         ::testing::Values(HeldCase{"WholeHotkey", "super+shift+space", 2},
                                           HeldCase{"ModifiersOnly", "super+shift", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
