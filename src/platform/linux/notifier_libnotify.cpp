#include "platform/linux/notifier_libnotify.h"

#include <libnotify/notify.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <thread>
#include <utility>

namespace platform {

namespace {

// Enough for every message of a burst of failures; beyond it the server is not keeping up.
constexpr std::size_t kMaxPending = 32;

// libnotify keeps its connection in globals: one notifier thread at a time may use it.
std::mutex libnotify_mu;

struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<std::string, std::string>> pending;
    bool stop = false;
    bool busy = false;  // a show is in flight
};

// Whether the server parses bodies as markup; none while no server answers, so a server that
// comes later is asked again.
std::optional<bool> server_parses_markup() {
    GList* caps = notify_get_server_caps();
    if (!caps) return std::nullopt;
    bool markup = false;
    for (GList* c = caps; c; c = c->next)
        if (std::string_view(static_cast<const char*>(c->data)) == "body-markup") markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

// Bodies are shown as given: a server that parses markup would swallow "<" and "&" (server
// replies quoted in error texts, hotkeys such as "Ctrl+<").
std::string escape_markup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

void deliver(const std::string& title, const std::string& body, std::optional<bool>& markup) {
    if (!notify_is_initted() && !notify_init("Wendrix")) return;
    if (!markup) markup = server_parses_markup();
    const std::string shown = markup.value_or(false) ? escape_markup(body) : body;
    NotifyNotification* n = notify_notification_new(title.c_str(), shown.c_str(), nullptr);
    notify_notification_show(n, nullptr);  // a refused notification is simply lost
    g_object_unref(n);
}

void serve(const std::shared_ptr<Queue>& q) {
    std::lock_guard libnotify_lock(libnotify_mu);
    // libnotify's proxy is created on this thread: its signals (NotificationClosed) then
    // arrive in this context, never on the main loop beside our unref.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    std::optional<bool> markup;
    for (;;) {
        std::pair<std::string, std::string> next;
        {
            std::unique_lock lock(q->mu);
            q->cv.wait(lock, [&] { return q->stop || !q->pending.empty(); });
            if (q->stop) break;
            next = std::move(q->pending.front());
            q->pending.pop_front();
            q->busy = true;
        }
        deliver(next.first, next.second, markup);
        while (g_main_context_iteration(context, FALSE)) {
        }
        std::lock_guard lock(q->mu);
        q->busy = false;
    }
    if (notify_is_initted()) notify_uninit();
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

class LibnotifyNotifier final : public Notifier {
public:
    LibnotifyNotifier() : queue_(std::make_shared<Queue>()), worker_([q = queue_] { serve(q); }) {}

    ~LibnotifyNotifier() override {
        bool busy = false;
        {
            std::lock_guard lock(queue_->mu);
            queue_->stop = true;
            queue_->pending.clear();
            busy = queue_->busy;
        }
        queue_->cv.notify_all();
        // A show stuck on a silent server ends on its own; shutting down never waits for it.
        if (busy) worker_.detach();
        else worker_.join();
    }

    bool show(const std::string& title, const std::string& body) override {
        {
            std::lock_guard lock(queue_->mu);
            if (queue_->stop || queue_->pending.size() >= kMaxPending) return false;
            queue_->pending.emplace_back(title, body);
        }
        queue_->cv.notify_one();
        return true;
    }

private:
    std::shared_ptr<Queue> queue_;
    std::thread worker_;
};

}  // namespace

std::unique_ptr<Notifier> make_libnotify_notifier() {
    return std::make_unique<LibnotifyNotifier>();
}

}  // namespace platform
