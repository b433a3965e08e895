#include "commands.h"

#include <fmt/format.h>

#include "asr/connection_test.h"
#include "l10n.h"
#include "platform/app.h"
#include "platform/runtime.h"
#include "recorder/device_list.h"
#include "settings.h"

namespace commands {
namespace {

using platform::App;
using platform::Call;

std::string invalid_args(const std::string& arg, const std::string& command, const std::string& reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", arg, command, reason);
}

void get_settings(App& app, const Call& call) {
    app.runtime().spawn([&app, call] {
        call.answer->resolve(settings::to_page_json(settings::load_settings(app)));
    });
}

void save_settings(App& app, const Call& call) {
    auto task = [&app, call] {
        const auto it = call.args.is_object() ? call.args.find("settings") : call.args.end();
        if (!call.args.is_object() || it == call.args.end()) {
            call.answer->reject(invalid_args("settings", call.name,
                                             fmt::format("command {} missing required key {}", call.name, "settings")));
            return;
        }
        auto record = settings::from_json(*it);
        if (!record) {
            call.answer->reject(invalid_args("settings", call.name, record.error()));
            return;
        }
        if (auto saved = settings::save_settings(app, *record); !saved) {
            call.answer->reject(saved.error());
            return;
        }
        call.answer->resolve(nullptr);
    };
    // The page does not wait between saves: run them one at a time in arrival order, so an
    // older record never lands after a newer one.
    if (auto queue = app.state<platform::SerialQueue>()) queue->post(std::move(task));
    else app.runtime().spawn(std::move(task));
}

}  // namespace

bool handle_invoke(App& app, const Call& call) {
    const std::string& name = call.name;
    if (name == "get_settings") {
        get_settings(app, call);
        return true;
    }
    if (name == "save_settings") {
        save_settings(app, call);
        return true;
    }
    if (name == "get_locale") {
        call.answer->resolve(l10n::locale());
        return true;
    }
    if (name == "test_connection") {
        app.runtime().spawn([&app, call] { call.answer->resolve(asr::to_json(asr::test_connection(app))); });
        return true;
    }
    if (name == "list_input_devices") {
        call.answer->resolve(recorder::list_input_devices(app));
        return true;
    }
    // Commands whose modules have not landed yet are not taken: the shell answers
    // "Command {} not found" for them, as for any unknown name.
    return false;
}

}  // namespace commands
