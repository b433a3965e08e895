#include "commands.h"

#include <array>

#include <fmt/format.h>

#include "asr/connection_check.h"
#include "dictation/test_panel.h"
#include "l10n.h"
#include "model_download/downloader.h"
#include "platform/app.h"
#include "platform/bridge_routes.h"
#include "platform/runtime.h"
#include "recorder/device_list.h"
#include "settings.h"
#include "stats/record.h"
#include "stats/summary.h"

namespace commands {
namespace {

using platform::App;
using platform::Call;

// Tasks take the answer alone, never a copy of the call's arguments.
// A token the credential store could not give is said so beside the record, so the page can
// tell an empty token from one it was not shown.
void get_settings(App& app, const Call& call) {
    app.runtime().spawn([&app, answer = call.answer] {
        auto page = settings::load_for_page(app);
        auto reply = settings::to_page_json(page.record);
        if (page.token_unread) reply[settings::kTokenUnreadKey] = *page.token_unread;
        answer->resolve(std::move(reply));
    });
}

void save_settings(App& app, const Call& call) {
    // The argument is read before the task; other arguments are ignored and never copied.
    const auto it = call.args.is_object() ? call.args.find("settings") : call.args.end();
    if (!call.args.is_object() || it == call.args.end()) {
        call.answer->reject(platform::invalid_args_text(
            "settings", call.name, fmt::format("command {} missing required key {}", call.name, "settings")));
        return;
    }
    auto record = settings::from_json(*it);
    if (!record) {
        call.answer->reject(platform::invalid_args_text("settings", call.name, record.error()));
        return;
    }
    auto task = [&app, answer = call.answer, record = std::move(*record)] {
        if (auto saved = settings::save_settings(app, record); !saved) {
            answer->reject(saved.error());
            return;
        }
        answer->resolve(nullptr);
    };
    // The page does not wait between saves: run them one at a time in arrival order, so an
    // older record never lands after a newer one.
    if (auto queue = app.state<platform::SerialQueue>()) queue->post(std::move(task));
    else app.runtime().spawn(std::move(task));
}

void get_locale(App&, const Call& call) { call.answer->resolve(l10n::locale()); }

// The summary whether or not dictations are counted; only the typing speed of the settings
// is used, so the credential store is not asked.
void get_stats(App& app, const Call& call) {
    app.runtime().spawn([&app, answer = call.answer] {
        const auto speed = settings::load_settings_without_token(app).typing_speed_wpm;
        answer->resolve(stats::to_json(stats::summarize(stats::load_data(app), stats::local_today(), speed)));
    });
}

// The request may hang up to its time limit: off the threads that answer the other commands.
void test_connection(App& app, const Call& call) {
    app.runtime().spawn_blocking(
        [&app, answer = call.answer] { answer->resolve(asr::to_json(asr::test_connection(app))); });
}

void list_input_devices(App& app, const Call& call) {
    call.answer->resolve(recorder::list_input_devices(app));
}

// The two test commands take the registered panel as their state.
template <class Body>
void with_panel(App& app, const Call& call, Body body) {
    auto panel = app.state<test_panel::TestPanel>();
    if (!panel) {
        call.answer->reject("state not managed for field `panel` on command `" + call.name + "`");
        return;
    }
    body(*panel);
}

void start_test_dictation(App& app, const Call& call) {
    with_panel(app, call, [&](test_panel::TestPanel& panel) {
        auto seq = test_panel::start_test_dictation(app, panel);
        if (seq) call.answer->resolve(*seq);
        else call.answer->reject(seq.error());
    });
}

// The optional `discard` flag: a page whose widget is gone drops the recording. Callers that
// do not know the flag send no such key and get a recognised test as before.
std::expected<test_panel::StopMode, std::string> read_stop_mode(const Call& call) {
    const auto it = call.args.is_object() ? call.args.find("discard") : call.args.end();
    if (it == call.args.end() || it->is_null()) return test_panel::StopMode::Recognise;
    if (!it->is_boolean())
        return std::unexpected(platform::invalid_args_text(
            "discard", call.name, fmt::format("invalid type: {}, expected a boolean", it->type_name())));
    return it->get<bool>() ? test_panel::StopMode::Discard : test_panel::StopMode::Recognise;
}

void stop_test_dictation(App& app, const Call& call) {
    auto mode = read_stop_mode(call);
    if (!mode) {
        call.answer->reject(mode.error());
        return;
    }
    with_panel(app, call, [&](test_panel::TestPanel& panel) {
        auto stopped = test_panel::stop_test_dictation(app, panel, *mode);
        if (stopped) call.answer->resolve(nullptr);
        else call.answer->reject(stopped.error());
    });
}

void model_status(App& app, const Call& call) {
    call.answer->resolve(model_download::to_json(model_download::model_status(app)));
}

void download_model(App& app, const Call& call) {
    if (auto started = model_download::download_model(app); !started) call.answer->reject(started.error());
    else call.answer->resolve(nullptr);
}

void cancel_download(App& app, const Call& call) {
    model_download::cancel_download(app);
    call.answer->resolve(nullptr);
}

// Answered once the files are gone; waiting for a decode that holds the model happens off the
// main thread.
void delete_model(App& app, const Call& call) {
    model_download::delete_model(app, [call](std::expected<void, std::string> deleted) {
        if (!deleted) call.answer->reject(deleted.error());
        else call.answer->resolve(nullptr);
    });
}

// Every command the page may call, in one place: the shell's allow-list comes from here too.
// A row without a handler is a command whose module has not landed yet: the shell answers
// "Command {} not found" for it, as for any unknown name.
struct Command {
    std::string_view name;
    void (*handler)(App&, const Call&);
};
constexpr std::array<Command, 12> kCommands = {{
    {"get_settings", get_settings},
    {"save_settings", save_settings},
    {"get_locale", get_locale},
    {"get_stats", get_stats},
    {"test_connection", test_connection},
    {"list_input_devices", list_input_devices},
    {"model_status", model_status},
    {"download_model", download_model},
    {"cancel_download", cancel_download},
    {"delete_model", delete_model},
    {"start_test_dictation", start_test_dictation},
    {"stop_test_dictation", stop_test_dictation},
}};

constexpr auto kNames = [] {
    std::array<std::string_view, kCommands.size()> names{};
    for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
    return names;
}();

}  // namespace

std::span<const std::string_view> names() { return kNames; }

bool handle_invoke(App& app, const Call& call) {
    for (const auto& command : kCommands) {
        if (command.name != call.name) continue;
        if (!command.handler) return false;
        command.handler(app, call);
        return true;
    }
    return false;
}

}  // namespace commands
