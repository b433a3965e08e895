// The shell in a real WebKit view: page served from our scheme, commands answered from the
// main thread and from workers, refusals, events to the page, close and Ctrl+Q.
// Runs under tests/integration/headless.sh (own X server, D-Bus session and HOME).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "platform/linux/gtk_shell.h"
#include "support/glib_after.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Drives a real shell window through one scripted session and then checks what was recorded, with
// a second, shorter test for a setup hook that fails. A page body runs inside the web view and
// returns its findings as JSON, while the hooks and the driver write what they see into one shared
// record. The driver is a chain of callbacks on the main loop, each step starting the next, so it
// can only advance while the shell is running. Nearly all checks wait until the run has returned
// and the worker threads are joined.
const char* const kTitle = "Wendrix — Настройки";

// --- small GLib helpers for the driver -----------------------------------------------------

using testing_support::after_ms;

using JsDone = std::function<void(std::optional<std::string> value, std::string error)>;

// Hands a script's result, or its error text, to `done`; takes ownership of both.
void deliver(JSCValue* value, GError* error, JsDone& done) {
    // A null value means the script failed. The error text is copied out before the error is
    // freed, and a fallback text covers a missing error, so a caller can tell failure from success
    // by the empty optional alone.
    if (!value) {
        std::string text = error ? error->message : "no value";
        if (error) g_error_free(error);
        done(std::nullopt, text);
        return;
    }
    // The converted string is a separate allocation that needs g_free, while the value itself is a
    // GObject and needs an unref. Both are released before `done` runs, since `done` may start the
    // next step.
    char* s = jsc_value_to_string(value);
    std::string out = s ? s : "";
    g_free(s);
    g_object_unref(value);
    done(out, "");
}

// Evaluates `script` in the page; the result converted to a string.
void evaluate(WebKitWebView* view, const std::string& script, JsDone done) {
    // Length -1 means the script is null-terminated. The first nullptr selects the page's own
    // script world, without which `window.__WENDRIX__` and `window.appLoaded` would not be
    // visible.
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the heap copy made for the C callback, so it is freed once this single
            // completion has been delivered.
            std::unique_ptr<JsDone> cb(static_cast<JsDone*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            deliver(value, error, *cb);
        },
        new JsDone(std::move(done)));
}

// Runs `body` as the body of an async function in the page and awaits its result.
void run_async(WebKitWebView* view, const std::string& body, JsDone done) {
    // The first nullptr here is the argument dictionary, which is unused; the next one is the
    // script world, again the page's own. Unlike a plain evaluation, this call waits for a
    // returned promise, and a rejection arrives as an error.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<JsDone> cb(static_cast<JsDone*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            deliver(value, error, *cb);
        },
        new JsDone(std::move(done)));
}

// Finds the shell's window by title, as the shell is not asked for it. The list is freed but its
// windows are not owned here, so the result is a borrowed pointer, or null if no title matches.
// g_strcmp0 copes with toplevels that have no title.
GtkWindow* find_window() {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = all; l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), kTitle) == 0)
            found = GTK_WINDOW(l->data);
    g_list_free(all);
    return found;
}

// --- the page ------------------------------------------------------------------------------

platform::AssetLookup test_page() {
    // Keys are compared as decoded paths: the page asks for `/js/app%2Ejs`, yet only `/js/app.js`
    // is known here, so `appLoaded` becomes true only if the shell decodes the path before the
    // lookup.
    return [](std::string_view key) -> std::optional<platform::Asset> {
        auto make = [](std::string_view text, std::string type) {
            return platform::Asset{{text.begin(), text.end()}, std::move(type)};
        };
        // The inline script in this page is a probe: `inlineRan` must stay unset, which shows that
        // the content security policy is in force.
        if (key == "/index.html")
            return make(
                "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title>"
                "<script src=\"/js/app%2Ejs\"></script>"
                "<script>window.inlineRan = true;</script></head>"
                "<body>shell-test-page</body></html>",
                "text/html; charset=utf-8");
        if (key == "/js/app.js")
            return make("window.appLoaded = true;", "text/javascript; charset=utf-8");
        // `/some/route` ends here too. The page text that the fetch still receives therefore comes
        // from the shell's fallback to the index page, not from this lookup.
        return std::nullopt;
    };
}

// The page's side of the round trip.
const char* const kPageBody = R"js(
const W = window.__WENDRIX__;
const out = {};
const failure = async (p) => {
  try { await p; return { resolved: true }; }
  catch (e) { return { message: e.message, isError: e instanceof Error }; }
};
out.settings = await W.invoke('get_settings', { n: 0 });
out.saveErr = await failure(W.invoke('save_settings', {}));
out.caseErr = await failure(W.invoke('Get_settings'));
out.unbuiltErr = await failure(W.invoke('test_connection'));
out.unknownErr = await failure(W.invoke('no_such_command'));
out.droppedErr = await failure(W.invoke('model_status'));
out.pluginErr = await failure(W.invoke('plugin:window|set_title', { title: 'x' }));
out.notifyErr = await failure(W.invoke('plugin:notification|notify', {}));
out.fileErr = await failure(W.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }));
out.garbageErr = await failure(window.webkit.messageHandlers.ipc.postMessage('garbage'));
out.version = await W.invoke('plugin:app|version');
out.opened = await W.invoke('plugin:opener|open_url', { url: 'https://example.com/direct' });
out.openFailed = await failure(W.invoke('plugin:opener|open_url', { url: 'tel:fail' }));

// Link clicks: which ones the opener's script takes over (default prevented).
const clicked = (href, target, init) => {
  const a = document.createElement('a');
  a.href = href;
  if (target) a.target = target;
  a.textContent = 'x';
  document.body.appendChild(a);
  a.addEventListener('click', (e) => { if (init && init.pageCancels) e.preventDefault(); });
  const ev = new MouseEvent('click', Object.assign({ bubbles: true, cancelable: true, button: 0 }, init || {}));
  a.dispatchEvent(ev);
  a.remove();
  return ev.defaultPrevented;
};
out.clicks = [
  clicked('https://example.com/blank', '_blank'),
  clicked('mailto:someone@example.com', null, { ctrlKey: true }),
  clicked('tel:+100', null, { shiftKey: true }),
  clicked('file:///etc/passwd', '_blank'),
  clicked('wendrix://localhost/other', '_blank'),
  clicked('https://example.com/alt', '_blank', { altKey: true }),
  clicked('https://example.com/meta', '_blank', { metaKey: true }),
  clicked('https://example.com/middle', '_blank', { button: 1 }),
];
out.cancelledByPage = clicked('https://example.com/cancelled', '_blank', { pageCancels: true });

const got = [];
let firstEvent;
const arrived = new Promise((r) => { firstEvent = r; });
const id = await W.listen('locale-changed', (e) => { got.push(e); firstEvent(e); });
out.listenId = id;
out.locale = await W.invoke('get_locale');
out.event = await arrived;
out.unlisten = await W.unlisten(id);
await W.invoke('get_locale');
await new Promise((r) => setTimeout(r, 300));
out.eventsAfterUnlisten = got.length;

out.concurrent = await Promise.all([1, 2, 3].map((n) => W.invoke('get_settings', { n })));
out.fallback = (await (await fetch('/some/route')).text()).includes('shell-test-page');
out.appLoaded = window.appLoaded === true;
// The page's content security policy: no inline scripts, no eval.
out.inlineRan = window.inlineRan === true;
out.evalRan = (() => { try { return eval('true'); } catch (e) { return false; } })();
out.windowOpen = window.open('https://example.com/');
return JSON.stringify(out);
)js";

// --- what the run saw ----------------------------------------------------------------------

struct Seen {
    // Kept apart from the exit status so that a failed run names the step that broke.
    std::string failure;          // first driver failure, if any
    std::string page;             // the page body's JSON result
    bool visible_at_start = false;
    int width = 0, height = 0;
    std::string uri_after_navigation;
    std::string still_works;      // a command answered after the blocked navigation
    int close_requests = 0;
    bool hidden_after_close = false;
    bool shown_again = false;
    bool quit_by_accelerator = false;
    // Appended in the invoke hook before any decision, so even a command the hook turns down is
    // listed.
    std::vector<std::string> commands;  // names that reached the application
    std::vector<std::string> opened;    // addresses handed to the link opener
};

// Holds references to the test's locals and hands `this` to timers and script callbacks, so it
// must outlive the run. The order is start, wait_for_page, round_trip, navigate_away,
// close_and_show; a step that fails through `fail` ends the chain.
class Driver {
public:
    Driver(platform::GtkShell& shell, Seen& seen) : shell_(shell), seen_(seen) {}

    // Called from the setup hook, when the window already exists but the page may still be
    // loading.
    void start() {
        window_ = find_window();
        if (!window_) return fail("no window titled with the main window's title");
        view_ = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window_)));
        seen_.visible_at_start = gtk_widget_get_visible(GTK_WIDGET(window_));
        // Reads the default size, which is what was requested at creation, not the size a window
        // manager may have settled on.
        gtk_window_get_default_size(window_, &seen_.width, &seen_.height);
        // 1200 retries at 50 ms give at least 60 seconds, which is below the 90 second deadline,
        // so a page that never loads is normally reported as such and not as a timeout.
        wait_for_page(1200);
    }

    // Only the first reason is kept, because later ones tend to follow from it. Status 3 differs
    // from the 0 of a normal quit and the 1 of a failed setup.
    void fail(const std::string& why) {
        if (seen_.failure.empty()) seen_.failure = why;
        shell_.quit(3);
    }

private:
    void wait_for_page(int tries) {
        // All three conditions matter: the document is complete, the bridge object is injected,
        // and the external script has run. String() turns the result into the text "true" or
        // "false".
        evaluate(view_,
                 "String(document.readyState === 'complete' && !!window.__WENDRIX__ && "
                 "window.appLoaded === true)",
                 [this, tries](std::optional<std::string> v, std::string) {
                     // An evaluation error leaves `v` empty and counts as not ready yet, so it is
                     // retried like a "false".
                     if (v && *v == "true") return round_trip();
                     if (tries <= 0) return fail("the page never became ready");
                     after_ms(50, [this, tries] { wait_for_page(tries - 1); });
                 });
    }

    void round_trip() {
        // The body returns JSON.stringify(out), so the value is already text and is parsed only
        // after the run. An exception the body does not catch itself lands in `error` and stops
        // the chain.
        run_async(view_, kPageBody, [this](std::optional<std::string> v, std::string error) {
            if (!v) return fail("page body failed: " + error);
            seen_.page = *v;
            navigate_away();
        });
    }

    void navigate_away() {
        // The trailing 'ok' gives the evaluation a plain value; the outcome is ignored because the
        // address is checked later.
        evaluate(view_, "location.href = 'https://example.com/'; 'ok'",
                 [this](std::optional<std::string>, std::string) {
                     // Gives the navigation half a second to take effect if it were let through;
                     // only then does the unchanged address prove anything.
                     after_ms(500, [this] {
                         const char* uri = webkit_web_view_get_uri(view_);
                         seen_.uri_after_navigation = uri ? uri : "";
                         run_async(view_, "return await window.__WENDRIX__.invoke('get_locale');",
                                   [this](std::optional<std::string> v, std::string error) {
                                       // An error is stored as text instead of ending the run, so
                                       // the close and quit steps still happen and the comparison
                                       // with "ru" fails with the reason in view.
                                       seen_.still_works = v ? *v : "error: " + error;
                                       close_and_show();
                                   });
                     });
                 });
    }

    void close_and_show() {
        // The close request is delivered through the main loop, not within this call, hence the
        // pause before looking at visibility.
        gtk_window_close(window_);
        after_ms(100, [this] {
            seen_.hidden_after_close = !gtk_widget_get_visible(GTK_WIDGET(window_));
            shell_.show_main_window();
            after_ms(100, [this] {
                seen_.shown_again = gtk_widget_get_visible(GTK_WIDGET(window_));
                // Sends Ctrl+Q straight to the window's accelerators, with no key event needed.
                // This is the last step: if it does not quit the shell, nothing else in the chain
                // will, and the deadline ends the run.
                seen_.quit_by_accelerator =
                    gtk_accel_groups_activate(G_OBJECT(window_), GDK_KEY_q, GDK_CONTROL_MASK);
            });
        });
    }

    platform::GtkShell& shell_;
    Seen& seen_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

// Everything the hooks capture by reference lives in this function, and the shell, opener and
// hooks are set up before run() blocks. Checks on the results come after the joins.
TEST(ShellBridge, RoundTripThroughARealPage) {
    auto created = platform::GtkShell::create(
        {.label = "main", .title = kTitle, .width = 720, .height = 560, .min_width = 640,
         .min_height = 480},
        "0.3.0");
    ASSERT_TRUE(created) << created.error();
    // The first dereference opens the expected, the second the pointer it holds; `created` keeps
    // the ownership.
    platform::GtkShell& shell = **created;

    Seen seen;
    Driver driver(shell, seen);
    std::mutex workers_mu;
    std::vector<std::thread> workers;
    const ordered_json payload = {{"locale", "ru"},
                                  {"text", "</script>\u2028\u2029'\"`${x}\\ Привет"},
                                  {"bad", std::string("a\xff")}};

    shell.set_asset_lookup(test_page());
    // Answers at once. A plain success reaches the page as null, and the error text becomes the
    // message of the rejected promise.
    shell.set_link_opener([&](const std::string& url, platform::LinkDone done) {
        seen.opened.push_back(url);
        if (url == "tel:fail")
            done(std::unexpected("cannot open the address: no handler"));
        else
            done({});
    });
    shell.set_hooks({
        .commands = commands::names(),
        .invoke =
            [&](const platform::Call& call) {
                // Recorded first, so that the later check on names covers every call the shell
                // lets through.
                seen.commands.push_back(call.name);
                std::lock_guard lock(workers_mu);
                if (call.name == "get_settings") {
                    // Answered from a worker: the reply hops to the main thread.
                    workers.emplace_back([call] {
                        call.answer->resolve(ordered_json{{"from", "worker"}, {"args", call.args}});
                    });
                    return true;
                }
                if (call.name == "save_settings") {
                    // Quotes and Cyrillic letters in the text check that an error message survives
                    // the trip into the page unchanged.
                    call.answer->reject("Не удалось сохранить: \"x\"");
                    return true;
                }
                if (call.name == "get_locale") {
                    // The worker outlives this hook call, so `call` and `payload` are copied. The
                    // shell is held by reference, which is sound because the threads are joined
                    // before it is destroyed. Each get_locale also emits the event, which is how
                    // the page tests both listen and unlisten.
                    workers.emplace_back([&shell, call, payload] {
                        (void)shell.emit("locale-changed", payload);
                        call.answer->resolve("ru");
                    });
                    return true;
                }
                if (call.name == "model_status") return true;  // taken, then dropped unanswered
                return false;                                   // not built yet
            },
        .setup =
            [&]() -> std::expected<void, std::string> {
                driver.start();
                return {};
            },
        .window_event =
            [&](platform::Shell& s, platform::WindowEvent& e) {
                // Other window events pass untouched. For a close request the hook refuses the
                // close and hides the window itself, so the same window can be shown again.
                if (e.kind != platform::WindowEventKind::CloseRequested) return;
                ++seen.close_requests;
                e.prevent_close = true;
                s.hide_main_window();
            },
    });
    // Never hang: a stuck step ends the run with a status of its own.
    const guint deadline = after_ms(90000, [&] { driver.fail("timed out"); });

    const int status = shell.run();
    g_source_remove(deadline);
    // Must come before the first ASSERT: a failed ASSERT returns from the function, and destroying
    // a thread that is still joinable terminates the process.
    for (auto& t : workers) t.join();

    ASSERT_EQ(seen.failure, "");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(seen.quit_by_accelerator);
    EXPECT_TRUE(seen.visible_at_start);
    EXPECT_EQ(seen.width, 720);
    EXPECT_EQ(seen.height, 560);

    // Parsing without exceptions gives a discarded value on bad input, so the raw text can be
    // printed.
    const json page = json::parse(seen.page, nullptr, false);
    ASSERT_FALSE(page.is_discarded()) << seen.page;

    EXPECT_EQ(page["settings"], json({{"from", "worker"}, {"args", {{"n", 0}}}}));
    const auto refused = [&](const char* key, const std::string& text) {
        EXPECT_EQ(page[key]["message"], text) << key;
        EXPECT_EQ(page[key]["isError"], true) << key;
    };
    refused("saveErr", "Не удалось сохранить: \"x\"");
    // Differs from a real command only in its capital G, so names are matched by exact case.
    refused("caseErr", "Command Get_settings not found");
    refused("unbuiltErr", "Command test_connection not found");
    refused("unknownErr", "Command no_such_command not found");
    refused("droppedErr", "Command model_status ended without an answer");
    refused("pluginErr", "Command plugin:window|set_title not allowed");
    refused("notifyErr", "Command plugin:notification|notify not allowed");
    // Only the part about the scheme is pinned, not the whole message.
    EXPECT_NE(page["fileErr"]["message"].get<std::string>().find("`file` is not allowed"),
              std::string::npos)
        << page["fileErr"];
    // This call bypassed `invoke` and posted a bare string to the message handler, yet its promise
    // is still rejected with a reason.
    EXPECT_EQ(page["garbageErr"]["message"], "invalid call: not a JSON object");
    EXPECT_EQ(page["version"], "0.3.0");
    EXPECT_EQ(page["opened"], nullptr);
    EXPECT_EQ(page["openFailed"]["message"], "cannot open the address: no handler");
    // The three taken over are https with _blank, mailto with Ctrl and tel with Shift. Left alone
    // are file, the page's own scheme, and clicks with Alt, Meta or the middle button.
    EXPECT_EQ(page["clicks"], json({true, true, true, false, false, false, false, false}));
    // True in any case, since the page cancels that click itself. The real proof is that its
    // address is missing from the opened list below.
    EXPECT_EQ(page["cancelledByPage"], true);
    // The page's own cancellation stands, and refused schemes never reach the opener.
    EXPECT_EQ(seen.opened,
              (std::vector<std::string>{"https://example.com/direct", "tel:fail",
                                        "https://example.com/blank",
                                        "mailto:someone@example.com", "tel:+100"}));

    // Only the application's names reached it; refused and shell calls never did.
    EXPECT_EQ(seen.commands.front(), "get_settings");
    for (const auto& name : seen.commands)
        EXPECT_TRUE(name == "get_settings" || name == "save_settings" || name == "get_locale" ||
                    name == "test_connection" || name == "model_status")
            << name;

    EXPECT_TRUE(page["listenId"].is_number_unsigned());
    EXPECT_EQ(page["locale"], "ru");
    EXPECT_EQ(page["event"]["event"], "locale-changed");
    EXPECT_EQ(page["event"]["id"], page["listenId"]);
    // The text holds a closing script tag, both line separators, quotes and a template marker, all
    // of which could break a script built from it. The lone byte 0xFF is not valid UTF-8 and
    // arrives as U+FFFD, written here as EF BF BD.
    EXPECT_EQ(page["event"]["payload"],
              json({{"locale", "ru"},
                    {"text", "</script>\u2028\u2029'\"`${x}\\ Привет"},
                    {"bad", "a\xEF\xBF\xBD"}}));
    EXPECT_EQ(page["unlisten"], nullptr);
    // One event came before unlisten. The second get_locale emitted another, and 300 ms later the
    // count is still 1.
    EXPECT_EQ(page["eventsAfterUnlisten"], 1);

    ASSERT_EQ(page["concurrent"].size(), 3u);
    // Three workers may finish in any order, but each promise must get the reply to its own call:
    // index 0 holds n = 1, index 2 holds n = 3.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(page["concurrent"][i]["args"]["n"], i + 1);
    EXPECT_EQ(page["fallback"], true);
    EXPECT_EQ(page["appLoaded"], true);
    EXPECT_EQ(page["inlineRan"], false);
    EXPECT_EQ(page["evalRan"], false);
    EXPECT_EQ(page["windowOpen"], nullptr);

    EXPECT_EQ(seen.uri_after_navigation, "wendrix://localhost/index.html");
    EXPECT_EQ(seen.still_works, "ru");

    // Comes from the one gtk_window_close; quitting by Ctrl+Q adds no close request.
    EXPECT_EQ(seen.close_requests, 1);
    EXPECT_TRUE(seen.hidden_after_close);
    EXPECT_TRUE(seen.shown_again);
}

}  // namespace

namespace {

// Covers a setup hook that returns an error: run() must come back by itself with status 1 and
// report the error on stderr.
TEST(ShellBridge, SetupErrorEndsTheRunWithTheFatalLine) {
    auto created = platform::GtkShell::create({.label = "main", .title = kTitle}, "0.3.0");
    ASSERT_TRUE(created) << created.error();
    bool window_existed = false;
    (*created)->set_hooks({.commands = {}, .invoke = {}, .setup = [&]() -> std::expected<void, std::string> {
        // Looked up inside the hook, to show that the window is created before setup runs.
        window_existed = find_window() != nullptr;
        return std::unexpected("tray unavailable");
    }, .window_event = {}});
    // Status 3 cannot be mistaken for the expected 1 if the run has to be stopped by the timer.
    const guint deadline = after_ms(60000, [&] { (*created)->quit(3); });
    testing::internal::CaptureStderr();
    const int status = (*created)->run();
    const std::string err = testing::internal::GetCapturedStderr();
    g_source_remove(deadline);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(window_existed);
    // Searches for the line instead of comparing the whole output, since libraries may write to
    // stderr as well.
    EXPECT_NE(err.find("Failed to setup app: tray unavailable\n"), std::string::npos) << err;
}

}  // namespace
