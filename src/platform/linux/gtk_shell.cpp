/*
 * Runs one GTK window with a WebKit view that shows the application's own pages, and carries calls
 * and events between page and host. The loop's first work builds the window and then runs the
 * setup hook, so hooks, icon and texts belong before run. A page call is parsed, checked against
 * the page's address and routed; its answer travels back as a task posted to the main thread.
 * Calls from the host, such as emit, show, hide and quit, are posted the same way and hold the
 * state only weakly, so one that comes too late does nothing. Signals, Ctrl+Q, a closed window and
 * a failed setup all end the loop in one place, which records the exit status.
 */
#include "platform/linux/gtk_shell.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "log.h"
#include "platform/linux/main_thread.h"
#include "platform/bridge_routes.h"
#include "platform/linux/opener_gio.h"
#include "platform/page_script.h"

namespace platform {
namespace {

constexpr std::string_view kTarget = "wendrix_lib::shell";

// What a session manager, Ctrl+C and a closing terminal send: each ends the app as Quit does.
constexpr std::array<int, 3> kQuitSignals = {SIGTERM, SIGINT, SIGHUP};

// Answers one page call through WebKit. Each answer and the final release carry their own
// reference to the WebKit reply, so their order against this object's lifetime does not matter.
class WebKitReply final : public Reply {
public:
    // Takes its own references, since WebKit's callback returns long before a slow command
    // answers.
    WebKitReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string name)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          name_(std::move(name)) {}

    // The members are copied out because the object is gone by the time the posted task runs. That
    // task takes over the references made in the constructor and drops them. Answered is read now,
    // and resolve and reject set it before they post, so an answer still in the queue already
    // counts.
    ~WebKitReply() override {
        auto* reply = reply_;
        auto* context = context_;
        bool answered = answered_.load();
        std::string name = std::move(name_);
        post_to_main([reply, context, answered, name] {
            // A handler that dropped its call must not look like a success to the page.
            if (!answered)
                webkit_script_message_reply_return_error_message(
                    reply, fmt::format("Command {} ended without an answer", name).c_str());
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    void resolve(const nlohmann::ordered_json& value) override {
        answered_ = true;
        std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        auto* reply = webkit_script_message_reply_ref(reply_);
        auto* context = JSC_CONTEXT(g_object_ref(context_));
        post_to_main([reply, context, text = std::move(text)] {
            // The page's shim parses the text: no JSCValue conversion quirks for any payload.
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    void reject(const std::string& message) override {
        answered_ = true;
        // This reference belongs to the posted task, which drops it after answering; the one in
        // reply_ is left to the destructor.
        auto* reply = webkit_script_message_reply_ref(reply_);
        post_to_main([reply, message] {
            webkit_script_message_reply_return_error_message(reply, message.c_str());
            webkit_script_message_reply_unref(reply);
        });
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::string name_;
    std::atomic<bool> answered_{false};
};

// Anything to render GL on: without a render node, WebKit's GL would be a software renderer
// costing tens of megabytes and gaining nothing for one settings page.
bool has_gpu() {
    // A missing /dev/dri sets the error code and gives an empty range, which means no GPU. Only
    // render nodes count: renderD128 does, card0 does not.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}

// A settings page, not a browser: no memory caches, and web and network processes that give
// memory back once they pass a limit sized for this page.
WebKitWebContext* new_page_context() {
    // The same limit goes to two kinds of process by two routes: the static setter reaches network
    // processes spawned from then on, and so comes before the context exists, while web processes
    // take theirs from the context's construct property. Both keep copies, so the settings can be
    // freed here.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, 128);  // MiB
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
    auto* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

// Takes ownership of a g_malloc'ed string and frees it; null becomes an empty string.
std::string take_string(char* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

}  // namespace

// Held by a shared pointer so that posted tasks and the scheme handler can keep weak ones and
// notice when the shell is gone. GTK signal handlers get a plain pointer instead, which is why the
// destructor has to disconnect them.
struct GtkShell::Impl {
    GtkShell* self = nullptr;
    WindowSpec spec;
    std::string version;
    ShellHooks hooks;
    AssetLookup assets = placeholder_assets();
    LinkOpener opener = open_link;
    Image icon;
    // Asked again for each dialog, so the texts may change while the application runs.
    std::function<ConfirmTexts()> confirm_texts;

    GMainLoop* loop = nullptr;
    // Nonzero only while the start source is still waiting.
    guint start_source = 0;
    std::array<guint, kQuitSignals.size()> signal_sources{};
    // Remembers a quit that arrives before there is a loop to stop; run and start both look at it.
    bool quit_requested = false;
    std::atomic<int> exit_status{0};

    // The window and view are borrowed from GTK and become null when the window is destroyed, so
    // posted work must test them first. The context below is a reference of our own.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    ListenerRegistry listeners;

    // Handlers are disconnected before the window is destroyed, so on_destroy cannot run on an
    // object that is being torn down. The sources hold plain pointers to this object or its shell
    // and have to go as well; an id of zero was never added or has already run, and is skipped.
    ~Impl() {
        if (window) {
            g_signal_handlers_disconnect_by_data(window, this);
            if (view) g_signal_handlers_disconnect_by_data(view, this);
            if (view) g_signal_handlers_disconnect_by_data(
                webkit_web_view_get_user_content_manager(view), this);
            gtk_widget_destroy(window);
        }
        if (start_source) g_source_remove(start_source);
        for (guint id : signal_sources)
            if (id) g_source_remove(id);
        if (context) g_object_unref(context);
        if (loop) g_main_loop_unref(loop);
    }

    void create_window();
    void quit_on_signals();
    void start();
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void dispatch(PageMessage message, const std::shared_ptr<Answer>& answer);
    void window_event(WindowEvent& event);
    // The status is stored before the loop is told to stop, since run returns it right after. With
    // no loop yet, only the request is recorded and run returns at once. A later call overwrites
    // the status of an earlier one.
    void end_loop(int status) {
        exit_status = status;
        quit_requested = true;
        if (loop) g_main_loop_quit(loop);
    }

    // GTK and WebKit callbacks.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_other_event(GtkWidget*, GdkEvent*, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static gboolean on_quit_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data);
    static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer);
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);
};

// --- the page's files ------------------------------------------------------------------------

void GtkShell::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    // The data is a weak pointer on the heap, because the web context may still hold this handler
    // after the shell has gone; such a request gets an error. Each path finishes the request
    // exactly once.
    auto impl = static_cast<std::weak_ptr<Impl>*>(data)->lock();
    auto fail = [request](const char* why) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    };
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!impl || !uri || !is_own_page(uri)) return fail("not found");

    std::optional<Asset> asset;
    // The lookup can be the host's own function, and an exception must not unwind through WebKit's
    // C frames. A throw is answered as a file that was not found.
    try {
        asset = resolve_asset(webkit_uri_scheme_request_get_path(request), impl->assets);
    } catch (...) {
        asset.reset();
    }
    if (!asset) return fail("not found");

    // g_bytes_new copies the data, so the asset may go out of scope while WebKit is still reading
    // the stream.
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    if (auto extra = response_headers(*asset); !extra.empty()) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : extra)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes it
    }
    // WebKit keeps what it needs of the response from here on; the unrefs below drop only the
    // references made in this function.
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// --- the bridge ------------------------------------------------------------------------------

gboolean GtkShell::Impl::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer data) {
    // TRUE tells WebKit that the message was taken, though the reply may come long after this
    // returns.
    static_cast<Impl*>(data)->handle_message(value, reply);
    return TRUE;
}

void GtkShell::Impl::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    std::string text = jsc_value_is_string(value) ? take_string(jsc_value_to_string(value)) : "";
    auto message = parse_page_message(text);
    // The answer is made before the checks so that each refusal below can reach the page. When
    // parsing failed there is no command to name, and "?" stands in its place.
    auto answer = std::make_shared<Answer>(std::make_shared<WebKitReply>(
        reply, jsc_value_get_context(value), message ? message->cmd : std::string("?")));
    if (!message) return answer->reject(message.error());

    // The page script is limited to our own addresses, but the message handler is not, so the
    // address is checked again for each call. After the window is destroyed there is no view, and
    // the call is refused as well.
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri || !is_own_page(uri)) {
        logging::warn(kTarget, "[shell] call from a page that is not the application's own refused");
        return answer->reject(foreign_page_text(message->cmd));
    }
    dispatch(std::move(*message), answer);
}

// Each case answers at once, or passes the shared answer on to code that answers later. If that
// code drops it without answering, the reply's destructor sends the page an error, so a call does
// not hang.
void GtkShell::Impl::dispatch(PageMessage message, const std::shared_ptr<Answer>& answer) {
    const std::string& name = message.cmd;
    switch (route_for(name, hooks.commands)) {
        case Route::AppCommand: {
            // False from the hook means that it does not know the command, which reads to the page
            // like having no hook at all. A hook that returns true has taken on the duty to
            // answer.
            bool taken = false;
            if (hooks.invoke) {
                Call call{name, std::move(message.args), answer};
                try {
                    taken = hooks.invoke(call);
                } catch (...) {
                    logging::error(kTarget, "[shell] command {} threw", name);
                    return answer->reject(fmt::format("Command {} failed", name));
                }
            }
            if (!taken) answer->reject(not_found_text(name));
            return;
        }
        case Route::NotFound:
            return answer->reject(not_found_text(name));
        case Route::NotAllowed:
            return answer->reject(not_allowed_text(name));
        case Route::AppVersion:
            return answer->resolve(version);
        case Route::OpenUrl: {
            auto url = read_open_url(message.args);
            if (!url) return answer->reject(url.error());
            // The address is checked before the opener is looked at, so a bad link gives the same
            // error whether or not an opener is set.
            if (auto ok = check_link_url(*url); !ok) return answer->reject(ok.error());
            if (!opener) return answer->reject("cannot open the address: no opener");
            // The callback shares the answer and so keeps it alive until the opener is done, even
            // after dispatch has returned.
            opener(*url, [answer](std::expected<void, std::string> done) {
                if (done)
                    answer->resolve(nullptr);
                else
                    answer->reject(done.error());
            });
            return;
        }
        case Route::EventListen: {
            auto event = read_listen_event(message.args);
            if (!event) return answer->reject(event.error());
            // The page gets the listener's id back and needs it to unlisten.
            return answer->resolve(listeners.listen(std::move(*event)));
        }
        case Route::EventUnlisten: {
            auto id = read_unlisten_id(message.args);
            if (!id) return answer->reject(id.error());
            // The result is not looked at: the page gets null whether or not the id was still
            // registered.
            listeners.unlisten(*id);
            return answer->resolve(nullptr);
        }
    }
}

// --- navigation ------------------------------------------------------------------------------

gboolean GtkShell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves the decision to WebKit's default handling, and TRUE says that it was made here.
    // New windows are refused whatever their address; links meant for outside go through the
    // open-url command instead.
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri && is_own_page(uri)) return FALSE;
            logging::warn(kTarget, "[shell] navigation away from the application's pages blocked");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

// The commit is the moment at which the new document replaces the old one. Clearing earlier, when
// a load starts, would silence a page that stays in place because the load was blocked or failed.
void GtkShell::Impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document starts without listeners; ids keep counting so stale ones never match.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->listeners.clear();
}

// Only logs: the view is not reloaded and the window stays as it is.
void GtkShell::Impl::on_web_process_terminated(WebKitWebView*,
                                               WebKitWebProcessTerminationReason reason, gpointer) {
    logging::error(kTarget, "[shell] the page's web process ended (reason {})",
                   static_cast<int>(reason));
}

// --- the window ------------------------------------------------------------------------------

void GtkShell::Impl::window_event(WindowEvent& event) {
    // The event goes by reference so that the hook can set prevent_close on it. Exceptions stop
    // here, since they must not unwind through GTK's C code; the event then keeps whatever the
    // hook had set.
    if (!hooks.window_event) return;
    try {
        hooks.window_event(*self, event);
    } catch (...) {
        logging::error(kTarget, "[shell] window-event hook threw");
    }
}

gboolean GtkShell::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    // FALSE lets GTK destroy the window, which leads to on_destroy and the end of the loop. TRUE
    // keeps the window, for instance when the hook has hidden it instead.
    WindowEvent event{WindowEventKind::CloseRequested};
    static_cast<Impl*>(data)->window_event(event);
    return event.prevent_close ? TRUE : FALSE;
}

// Serves move and resize, focus and state changes alike; the hook is told only that something
// other than a close happened. FALSE lets GTK's own handling of the event go on.
gboolean GtkShell::Impl::on_other_event(GtkWidget*, GdkEvent*, gpointer data) {
    WindowEvent event{WindowEventKind::Other};
    static_cast<Impl*>(data)->window_event(event);
    return FALSE;
}

void GtkShell::Impl::on_destroy(GtkWidget*, gpointer data) {
    // Only when a close was not cancelled: with the window gone there is nothing left to show.
    auto* impl = static_cast<Impl*>(data);
    impl->window = nullptr;
    impl->view = nullptr;
    // A quit already under way keeps its status; without this test its code would be replaced by
    // 0.
    if (!impl->quit_requested) impl->end_loop(0);
}

gboolean GtkShell::Impl::on_quit_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType,
                                       gpointer data) {
    // Ends the loop directly, without a delete event, so the window-event hook cannot cancel it as
    // it can a close.
    static_cast<Impl*>(data)->end_loop(0);
    return TRUE;
}

// --- a page, not a browser ------------------------------------------------------------------

// The page sees each key before the window's accelerators, as in a browser, so the hotkey
// field records Ctrl+Q like any other combination. WebKit takes every key at once and, when
// the page did not use it, sends it through the window a second time; the view then declines
// it and the accelerators and key bindings get their turn. The window's own handler, which
// asks the accelerators first, never runs.
gboolean GtkShell::Impl::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    GtkWindow* window = GTK_WINDOW(widget);
    // For Ctrl+Q, the first call offers the key to the focused view, which takes it for the page.
    // If the page leaves it unused, it comes round again, the view declines it, and the second
    // call finds the accelerator and quits.
    if (!gtk_window_propagate_key_event(window, event) && !gtk_window_activate_key(window, event)) {
        // Goes to the handler of GtkWindow's parent class, which runs the key bindings. Calling
        // GtkWindow's own would offer the key to accelerators and focus again.
        auto* bin = GTK_WIDGET_CLASS(g_type_class_peek_parent(GTK_WINDOW_GET_CLASS(window)));
        bin->key_press_event(widget, event);
    }
    return TRUE;
}

// No Back, Reload or Inspect: a reload would wipe the page's state. What edits a text field
// stays.
gboolean GtkShell::Impl::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                         WebKitHitTestResult*, gpointer) {
    auto editing = [](WebKitContextMenuAction action) {
        switch (action) {
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
            case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
            case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
                return true;
            default:
                return false;
        }
    };
    // The items are copied out first because removing one changes the list that is being walked.
    std::vector<WebKitContextMenuItem*> items;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
    // A separator stays only between two kept entries.
    bool after_entry = false;
    // Holds a separator that follows a kept entry until another kept entry confirms it. From Back,
    // separator, Cut, separator, Inspect the first separator goes because nothing was kept before
    // it, and the second goes at the end because nothing kept follows, which leaves Cut alone.
    WebKitContextMenuItem* separator = nullptr;
    for (auto* item : items) {
        if (webkit_context_menu_item_is_separator(item)) {
            // With one separator already waiting, a second would stand right beside it once the
            // entries between them are removed.
            if (!after_entry || separator) webkit_context_menu_remove(menu, item);
            else separator = item;
        } else if (editing(webkit_context_menu_item_get_stock_action(item))) {
            after_entry = true;
            separator = nullptr;
        } else {
            webkit_context_menu_remove(menu, item);
        }
    }
    if (separator) webkit_context_menu_remove(menu, separator);
    return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu at all
}

// The page's confirmation as a dialog of the application's own: its title is the product's
// name, not "JavaScript - " and the page's address. It answers the page once it closes, so
// the main loop goes on meanwhile.
gboolean GtkShell::Impl::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // Alerts, prompts and the rest return FALSE and get WebKit's own dialog, as does a
    // confirmation when there is no window to attach it to.
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM || !impl->window)
        return FALSE;
    // Each empty text falls back by itself, so a host may supply just some of them. The button
    // labels then come from GTK's own translations.
    ConfirmTexts texts = impl->confirm_texts ? impl->confirm_texts() : ConfirmTexts{};
    if (texts.title.empty()) texts.title = impl->spec.title;
    if (texts.cancel.empty()) texts.cancel = g_dgettext("gtk30", "_Cancel");
    if (texts.accept.empty()) texts.accept = g_dgettext("gtk30", "_OK");

    // The page's text is passed as an argument to "%s", so percent signs in it are shown and not
    // read as formats.
    GtkWidget* box = gtk_message_dialog_new(
        GTK_WINDOW(impl->window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), texts.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(box), texts.cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), texts.accept.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);

    // This reference keeps the dialog valid after the handler returns; the destroy handler below
    // drops it. Returning TRUE without it would leave the callbacks with a dialog that may be
    // gone.
    webkit_script_dialog_ref(dialog);
    // Only stores the choice and destroys the box; the answer itself is sent by the destroy
    // handler that this sets off. Escape or closing the box gives another response than OK and so
    // declines. If the parent window takes the box down with it, no response comes at all, but the
    // destroy handler still runs.
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer dialog) {
        webkit_script_dialog_confirm_set_confirmed(static_cast<WebKitScriptDialog*>(dialog),
                                                   response == GTK_RESPONSE_OK);
        gtk_widget_destroy(GTK_WIDGET(box));
    }), dialog);
    // Whichever way the dialog goes, the page gets its answer (declined unless confirmed).
    g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer dialog) {
        webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(dialog));
        webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(dialog));
    }), dialog);
    gtk_window_present(GTK_WINDOW(box));
    return TRUE;
}

// Builds from the inside out: the context with its scheme, the content manager with the bridge,
// the view, then the window around it. The page is loaded last, when every handler is connected,
// so its first requests and calls are already served.
void GtkShell::Impl::create_window() {
    context = new_page_context();
    // The scheme has to be registered before the page is loaded, as the page's own files come
    // through it. The handler's weak pointer is deleted by WebKit when it lets go of the handler.
    webkit_web_context_register_uri_scheme(
        context, std::string(kScheme).c_str(), &Impl::on_scheme_request,
        new std::weak_ptr<Impl>(self->impl_),
        [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
    // Being secure keeps the scheme from being treated as insecure content, and being CORS-enabled
    // lets requests to it take part in CORS.
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kScheme).c_str());

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    const std::string only_ours = std::string(kPageOrigin) + "*";
    const char* allow[] = {only_ours.c_str(), nullptr};
    const std::string source(page_script());
    // Injected at document start, so the bridge is in place before the page's own scripts run, and
    // only into the top frame of pages that match our origin.
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    // The signal's detail has to equal the handler name registered below, or no message arrives.
    // Connecting before registering leaves no moment in which a message could come without a
    // receiver.
    const std::string signal = "script-message-with-reply-received::" + std::string(kIpcHandler);
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(&Impl::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, std::string(kIpcHandler).c_str(), nullptr);

    // Context and manager can be given to a view only when it is constructed, so both must be
    // ready by now. The view holds its own reference to the manager, and ours is dropped next.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (!has_gpu())
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated),
                     this);
    g_signal_connect(view, "context-menu", G_CALLBACK(&Impl::on_context_menu), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(&Impl::on_script_dialog), this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_widget_set_name(window, spec.label.c_str());
    // The default size is set only when both sides are given, whereas one minimum is enough to set
    // the hint below.
    if (spec.width > 0 && spec.height > 0)
        gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = spec.min_width;
        geometry.min_height = spec.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (icon.valid()) {
        // The pixbuf borrows the icon's bytes without copying them, so icon must stay unchanged
        // while it is in use. Four bytes a pixel and no padding make the row length: a
        // 32-pixel-wide icon has rows of 128 bytes.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                     icon.height, icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(window), pixbuf);  // GTK keeps its own scaled copies
        g_object_unref(pixbuf);
    }

    // Ctrl+Q quits: the application menu's Quit of other desktops.
    GtkAccelGroup* accel = gtk_accel_group_new();
    // The closure holds a plain pointer to this object; the destructor destroys the window, and
    // the group with it, before that pointer goes stale.
    gtk_accel_group_connect(accel, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                            g_cclosure_new(G_CALLBACK(&Impl::on_quit_accel), this, nullptr));
    gtk_window_add_accel_group(GTK_WINDOW(window), accel);
    g_object_unref(accel);

    // A connected handler runs before the window class's own one, which is what lets it take over
    // the whole key handling by returning TRUE.
    g_signal_connect(window, "key-press-event", G_CALLBACK(&Impl::on_key_press), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), this);
    for (const char* name : {"configure-event", "focus-in-event", "focus-out-event",
                             "window-state-event"})
        g_signal_connect(window, name, G_CALLBACK(&Impl::on_other_event), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), this);

    // The window takes over the view's initial floating reference, so destroying the window
    // releases the view too.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, std::string(kStartUri).c_str());
    gtk_widget_show_all(window);
}

// SIGTERM, SIGINT and SIGHUP (the terminal that ran us closed) end the app as the tray's Quit
// does, so the keyboard is put back as it was. One that comes before the loop runs waits in
// GLib until it does.
void GtkShell::Impl::quit_on_signals() {
    // Each signal has its own copy, which tells the shared handler which signal came. GLib deletes
    // it when the source is removed.
    struct Quit {
        GtkShell* shell;
        int signal;
    };
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i)
        signal_sources[i] = g_unix_signal_add_full(
            G_PRIORITY_HIGH, kQuitSignals[i],
            [](gpointer data) -> gboolean {
                // Runs as an ordinary source of the main loop and not inside the signal handler,
                // so logging and allocating are allowed here.
                const auto* quit = static_cast<Quit*>(data);
                logging::info(kTarget, "[shell] SIG{} received — quitting", sigabbrev_np(quit->signal));
                quit->shell->quit(0);
                // The source stays. Removing it would give the signal its default action back, and
                // a second Ctrl+C would then kill the process in the middle of shutting down.
                return G_SOURCE_CONTINUE;
            },
            new Quit{self, kQuitSignals[i]}, [](gpointer data) { delete static_cast<Quit*>(data); });
}

void GtkShell::Impl::start() {
    if (quit_requested) return;  // a signal came first: no window to open only to close
    // The window comes before the setup hook, so setup can already show, hide or send events to
    // it.
    create_window();
    if (!hooks.setup) return;
    std::expected<void, std::string> result;
    // Throwing and returning an error are treated alike: both become a text, and the loop ends
    // with status 1, which run returns. Exceptions must be caught here because this runs inside a
    // GLib callback.
    try {
        result = hooks.setup();
    } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
    } catch (...) {
        result = std::unexpected(std::string("unknown error"));
    }
    if (!result) {
        logging::error(logging::kLib, "Failed to setup app: {}", result.error());
        // Also printed, so that a start from a terminal shows why the application went away.
        fmt::print(stderr, "Failed to setup app: {}\n", result.error());
        std::fflush(stderr);
        end_loop(1);
    }
}

// --- the shell -------------------------------------------------------------------------------

GtkShell::GtkShell(WindowSpec spec, std::string version) : impl_(std::make_shared<Impl>()) {
    // The signal handlers set up below copy this pointer, so it has to be filled in first.
    impl_->self = this;
    impl_->spec = std::move(spec);
    impl_->version = std::move(version);
    impl_->quit_on_signals();
}

GtkShell::~GtkShell() = default;

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(WindowSpec spec,
                                                                      std::string version) {
    // Without a GPU the DMA-BUF renderer brings up a software GL stack in this process too,
    // which costs a quarter of a second before the page shows; shared-memory buffers serve a
    // settings page as well. Set before any thread starts, and never over the user's choice.
    if (!has_gpu()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // Unlike gtk_init, this returns on failure instead of ending the process, so the caller can
    // report the missing display.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(fmt::format("cannot open the display `{}`", display ? display : ""));
    }
    // The calling thread becomes the main one, so create and run have to be called on the same
    // thread.
    mark_main_thread();
    return std::unique_ptr<GtkShell>(new GtkShell(std::move(spec), std::move(version)));
}

// This and the setters below store without a lock, so they belong on the main thread. The setup
// hook and the icon are read once, while the window starts up; commands, assets and the opener are
// looked up at each use.
void GtkShell::set_hooks(ShellHooks hooks) { impl_->hooks = std::move(hooks); }

void GtkShell::set_asset_lookup(AssetLookup lookup) { impl_->assets = std::move(lookup); }

void GtkShell::set_link_opener(LinkOpener opener) { impl_->opener = std::move(opener); }

void GtkShell::set_window_icon(Image icon) { impl_->icon = std::move(icon); }

void GtkShell::set_confirm_texts(std::function<ConfirmTexts()> texts) {
    impl_->confirm_texts = std::move(texts);
}

int GtkShell::run() {
    auto& impl = *impl_;
    // A quit that came before this point would find no loop to stop, so its status is returned
    // without starting one.
    if (impl.quit_requested) return impl.exit_status;
    impl.loop = g_main_loop_new(nullptr, FALSE);
    // The window and the setup hook come once the loop turns, as the loop's first work.
    impl.start_source = g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* impl = static_cast<Impl*>(data);
            // Cleared first because the source removes itself on return; the destructor would
            // otherwise try to remove an id that no longer exists.
            impl->start_source = 0;
            impl->start();
            return G_SOURCE_REMOVE;
        },
        &impl, nullptr);
    g_main_loop_run(impl.loop);
    return impl.exit_status;
}

std::expected<void, std::string> GtkShell::emit(const std::string& event,
                                                const nlohmann::ordered_json& payload) {
    // The script is built on the calling thread, while the listeners and the view are touched only
    // in the posted task. Success therefore means that the event was queued, not that the page
    // received it.
    std::string script = event_script(event, payload);
    std::weak_ptr<Impl> weak = impl_;
    post_to_main([weak, event, script = std::move(script)] {
        auto impl = weak.lock();
        // An event that the page has no listener for at this moment is dropped, not kept for
        // later; one sent before the page has called listen is lost.
        if (!impl || !impl->view || !impl->listeners.has_listener(event)) return;
        webkit_web_view_evaluate_javascript(
            impl->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer) {
                // The finish call has to be made to collect the result, but neither the value nor
                // a script error is used, so both are just freed.
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (value) g_object_unref(value);
                if (error) g_error_free(error);
            },
            nullptr);
    });
    return {};
}

// An empty id marks a request that does not come from a launch.
void GtkShell::show_main_window() { show_main_window_for_launch({}); }

void GtkShell::show_main_window_for_launch(std::string startup_id) {
    std::weak_ptr<Impl> weak = impl_;
    post_to_main([weak, startup_id = std::move(startup_id)] {
        auto impl = weak.lock();
        // A closed window is not created again; the request then has no effect.
        if (!impl || !impl->window) return;
        gtk_widget_show(impl->window);
        gtk_window_deiconify(GTK_WINDOW(impl->window));
        // The launch's own id: the window manager lets its request take focus, and the
        // launcher's busy cursor ends.
        if (!startup_id.empty()) gtk_window_set_startup_id(GTK_WINDOW(impl->window), startup_id.c_str());
        // A server timestamp, not "now unknown": focus-stealing prevention lets a request
        // that came from a tray click through.
        GdkWindow* gdk_window = gtk_widget_get_window(impl->window);
        // Only X11 has such a timestamp, and the GDK window is null until the widget is realized.
        // In other cases, such as on Wayland, the plain present is used.
        if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
            gtk_window_present_with_time(GTK_WINDOW(impl->window), gdk_x11_get_server_time(gdk_window));
        else
            gtk_window_present(GTK_WINDOW(impl->window));
    });
}

// The window and its page live on while hidden, so showing it again brings back the same state
// without a reload.
void GtkShell::hide_main_window() {
    std::weak_ptr<Impl> weak = impl_;
    post_to_main([weak] {
        auto impl = weak.lock();
        if (impl && impl->window) gtk_widget_hide(impl->window);
    });
}

// Does not ask the window-event hook, so it ends the application even where a close would have
// been prevented. The loop stops when the posted task runs, not before this returns.
void GtkShell::quit(int status) {
    std::weak_ptr<Impl> weak = impl_;
    post_to_main([weak, status] {
        if (auto impl = weak.lock()) impl->end_loop(status);
    });
}

}  // namespace platform
