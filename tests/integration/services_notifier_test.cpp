/*
 * Checks the notifier by receiving what it sends over the session bus. In most tests a fake server
 * claims the standard notification name: each Notify call lands in on_call on the server's own
 * thread, record copies it into a list guarded by a mutex, and the test thread waits on a
 * condition variable for a copy of that list. Such a test has to see owns_name() hold before it
 * trusts what arrives. The last test talks to a running dunst instead and reads the result back
 * through dunstctl. The mode check at the top of each test keeps the two groups apart, as both
 * need the same bus name.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/notifier_libnotify.h"
#include "services_env.h"

namespace {

using namespace std::chrono_literals;

// One Notify call, held as owned copies because the strings in the D-Bus message last only as long
// as the message. Hints keep their keys alone.
struct Received {
    std::string app_name, icon, summary, body;
    guint32 replaces_id = 0;
    std::vector<std::string> actions, hints;
    gint32 expire = 0;
};

// GDBus checks incoming arguments against this XML before calling on_call, so the Notify arguments
// here and the format string in record must change together.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// A notification server of our own on a connection and thread of its own: it records each
// Notify call and either answers it or, when `answers` is false, holds it unanswered until
// it is destroyed.
class FakeNotificationServer {
public:
    // `markup`: the server announces "body-markup", so bodies reach it as markup.
    explicit FakeNotificationServer(bool answers, bool markup = false) : answers_(answers), markup_(markup) {
        // Started in the constructor body, not in an initializer, because serve uses members
        // declared after thread_, such as mu_ and cv_.
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mu_);
        // ready_ is set even when the bus connection or the name request failed, so this wait ends
        // either way and the caller learns the outcome from owns_name().
        cv_.wait(lock, [&] { return ready_; });
    }

    ~FakeNotificationServer() {
        // The server thread owns the context from the start of serve, so the quit is queued and
        // runs inside the loop. A direct g_main_loop_quit that came before g_main_loop_run would
        // be lost, and the join would hang.
        g_main_context_invoke(context_, [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        // The thread uses the loop and the context until serve returns, so both are released only
        // after the join.
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // Needs no lock: the value is written before ready_ is set under the mutex, the constructor
    // has waited for ready_, and nothing writes it afterwards.
    bool owns_name() const { return owns_name_; }

    std::size_t received() {
        std::lock_guard lock(mu_);
        return got_.size();
    }

    // Waits a bounded while for `n` notifications; gives all that arrived.
    std::vector<Received> wait_for(std::size_t n) {
        std::unique_lock lock(mu_);
        // On timeout this still returns whatever has arrived, possibly fewer than `n`, so callers
        // must check the size or the contents.
        cv_.wait_for(lock, 20s, [&] { return got_.size() >= n; });
        return got_;
    }

    // Waits a bounded while for a notification with this body; gives all that arrived.
    std::vector<Received> wait_for_body(const std::string& body) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 20s, [&] {
            return std::any_of(got_.begin(), got_.end(), [&](auto& r) { return r.body == body; });
        });
        return got_;
    }

private:
    void serve() {
        // GDBus delivers calls in the context that is the thread default when the object is
        // registered. Without this push, on_call would not run on this thread's loop.
        g_main_context_push_thread_default(context_);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // A private connection rather than the shared one of the process, so closing it below ends
        // only this server. It is null on failure, which leaves owns_name_ false.
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::on_call, nullptr,
                                                    nullptr, {}};
        guint id = 0;
        if (connection) {
            // The object is registered before the name is requested, so a client that sees the
            // name taken already finds the methods behind it.
            id = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                                   node->interfaces[0], &vtable, this, nullptr,
                                                   nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                // Reply code 1 means this connection is now the primary owner. If another server
                // holds the name, the code differs and the flag stays false.
                owns_name_ = result == 1;
                g_variant_unref(reply);
            }
        }
        {
            std::lock_guard lock(mu_);
            ready_ = true;
        }
        cv_.notify_all();
        g_main_loop_run(loop_);

        // Reached once the destructor has stopped the loop. Calls kept by a silent server are
        // answered here, since each invocation must be completed exactly once and the connection
        // is still open.
        for (GDBusMethodInvocation* held : held_)
            g_dbus_method_invocation_return_value(held, g_variant_new("(u)", 1u));
        held_.clear();
        if (connection) {
            g_dbus_connection_unregister_object(connection, id);
            // Pushes the late replies out before the close. Closing also makes the bus drop the
            // name, so the next test's server can claim it.
            g_dbus_connection_flush_sync(connection, nullptr, nullptr);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context_);
    }

    // Runs on the server thread and owns `invocation`: every branch must either answer it or store
    // it in held_.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer data) {
        auto* self = static_cast<FakeNotificationServer*>(data);
        const std::string name = method;
        if (name == "GetCapabilities") {
            // The list ends at the first null, so without markup the client sees only "body".
            const gchar* caps[] = {"body", self->markup_ ? "body-markup" : nullptr, nullptr};
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(^as)", caps));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "fake", "wendrix-tests", "1", "1.2"));
        } else if (name == "CloseNotification") {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            // Recorded before the reply goes out, so a client that has its answer is already
            // counted in received().
            self->record(params);
            if (self->answers_) {
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
            } else {
                self->held_.push_back(invocation);  // the caller waits for its timeout
            }
        }
    }

    void record(GVariant* params) {
        Received r;
        const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        GVariantIter *actions = nullptr, *hints = nullptr;
        // The & forms borrow strings from `params`, while the two arrays come back as iterators
        // that must be freed below.
        g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &r.replaces_id, &icon, &summary,
                      &body, &actions, &hints, &r.expire);
        r.app_name = app;
        r.icon = icon;
        r.summary = summary;
        r.body = body;
        const gchar* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action)) r.actions.emplace_back(action);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // The key is borrowed but each value is a new reference, hence the unref on every turn.
        while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
            r.hints.emplace_back(key);
            g_variant_unref(value);
        }
        g_variant_iter_free(actions);
        g_variant_iter_free(hints);
        {
            std::lock_guard lock(mu_);
            got_.push_back(std::move(r));
        }
        cv_.notify_all();
    }

    const bool answers_;
    const bool markup_;
    // Must stay above loop_: members are initialized in declaration order and the loop is built
    // from this context.
    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    std::thread thread_;
    // Guards ready_ and got_, which both threads touch.
    std::mutex mu_;
    std::condition_variable cv_;
    bool ready_ = false;
    bool owns_name_ = false;
    std::vector<Received> got_;
    std::vector<GDBusMethodInvocation*> held_;  // server thread only
};

std::vector<std::string> bodies(const std::vector<Received>& got) {
    std::vector<std::string> out;
    for (const auto& r : got) out.push_back(r.body);
    return out;
}

TEST(NotifierFakeServer, NoServerNeitherBlocksNorStopsLaterNotifications) {
    REQUIRE_SERVICES_MODE("notifier");
    const auto notifier = platform::make_libnotify_notifier();
    EXPECT_TRUE(notifier->show("Wendrix", "lost"));  // nobody owns the name yet

    FakeNotificationServer server(true);
    ASSERT_TRUE(server.owns_name());
    EXPECT_TRUE(notifier->show("Wendrix", "after"));
    // "lost" arrives too when the server came up before its turn.
    const auto got = bodies(server.wait_for_body("after"));
    // Either way "after" must come last and only once.
    EXPECT_TRUE(got == std::vector<std::string>{"after"} ||
                got == (std::vector<std::string>{"lost", "after"}))
        << ::testing::PrintToString(got);
}

TEST(NotifierFakeServer, SendsTitleAndBodyUnchangedAndNothingElse) {
    REQUIRE_SERVICES_MODE("notifier");
    FakeNotificationServer server(true);
    ASSERT_TRUE(server.owns_name());
    // Covers outer spaces, markup characters, a newline with a tab, an empty body and non-Latin
    // text. This server does not announce markup, so all must arrive byte for byte.
    const std::vector<std::string> sent = {
        "  Не удалось распознать речь: <b>timeout</b> & retry\n\tsecond line  ",
        "",
        "识别失败",
    };
    {
        const auto notifier = platform::make_libnotify_notifier();
        for (const auto& body : sent) EXPECT_TRUE(notifier->show("Wendrix", body));
        ASSERT_EQ(bodies(server.wait_for(sent.size())), sent);
    }
    for (const auto& r : server.wait_for(sent.size())) {
        EXPECT_EQ(r.app_name, "Wendrix");
        EXPECT_EQ(r.summary, "Wendrix");
        EXPECT_EQ(r.icon, "");
        EXPECT_EQ(r.replaces_id, 0u);
        EXPECT_TRUE(r.actions.empty());
        EXPECT_EQ(r.expire, -1) << "the server's default timeout";
        // Other hints may be present; only those that would add an image or a sound fail the test.
        for (const auto& hint : r.hints) {
            for (const char* banned : {"image-path", "image_path", "image-data", "image_data",
                                       "icon_data", "sound-file", "sound-name"})
                EXPECT_NE(hint, banned);
        }
    }
}

TEST(NotifierFakeServer, BodiesAreEscapedForServersThatParseMarkup) {
    REQUIRE_SERVICES_MODE("notifier");
    FakeNotificationServer server(true, true);
    ASSERT_TRUE(server.owns_name());
    const auto notifier = platform::make_libnotify_notifier();
    // The three markup characters become entities, so "<html> &" arrives as "&lt;html&gt; &amp;",
    // while the double quotes stay as they are.
    EXPECT_TRUE(notifier->show("Wendrix", "Hotkey Ctrl+< failed: <html> & \"more\""));
    EXPECT_EQ(bodies(server.wait_for(1)),
              std::vector<std::string>{"Hotkey Ctrl+&lt; failed: &lt;html&gt; &amp; \"more\""});
}

TEST(NotifierFakeServer, ShowsFromManyThreadsKeepEachThreadsOrder) {
    REQUIRE_SERVICES_MODE("notifier");
    FakeNotificationServer server(true);
    ASSERT_TRUE(server.owns_name());
    const auto notifier = platform::make_libnotify_notifier();
    constexpr int kThreads = 4, kEach = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(notifier->show("Wendrix", std::to_string(t) + ":" + std::to_string(i)));
        });
    }
    for (auto& t : threads) t.join();
    const auto got = server.wait_for(kThreads * kEach);
    ASSERT_EQ(got.size(), std::size_t(kThreads * kEach));
    // Threads may interleave freely, but each one's numbers must rise from 0. For body "2:3", t is
    // 2 and next[2] must be 3 by then. Reading one digit works because kThreads is below ten.
    std::vector<int> next(kThreads, 0);
    for (const auto& r : got) {
        const int t = r.body[0] - '0';
        EXPECT_EQ(r.body, std::to_string(t) + ":" + std::to_string(next[t]));
        ++next[t];
    }
}

// Last in this group: its stuck call outlives the notifier until the server goes.
TEST(NotifierFakeServer, SilentServerHoldsOnlyTheNotifierThread) {
    REQUIRE_SERVICES_MODE("notifier");
    FakeNotificationServer server(false);
    ASSERT_TRUE(server.owns_name());
    auto notifier = platform::make_libnotify_notifier();
    EXPECT_TRUE(notifier->show("Wendrix", "first"));
    ASSERT_EQ(server.wait_for(1).size(), 1u);  // the notifier's thread now waits for a reply

    // A show that waited for the server would come back only after "first" timed out and
    // "second" had been sent as well.
    EXPECT_TRUE(notifier->show("Wendrix", "second"));
    ASSERT_EQ(server.received(), 1u) << "show() waited for the notification server";
    int queued = 0;
    while (queued < 1000 && notifier->show("Wendrix", "more")) ++queued;
    EXPECT_LT(queued, 1000) << "the queue is bounded while the server is silent";
    // The held call is answered only in the server's destructor, which runs later, so a reset that
    // waited for the reply would stall here.
    notifier.reset();  // must not wait for the stuck call either
    EXPECT_EQ(bodies(server.wait_for(1)), std::vector<std::string>{"first"});
}

TEST(NotifierDunst, RealServerShowsTitleAndBody) {
    REQUIRE_SERVICES_MODE("notifier_dunst");
    // Has no markup characters, so the comparison below holds whether or not the body gets
    // escaped.
    const std::string body = "Распознавание не удалось: HTTP 401 — проверьте токен";
    const auto notifier = platform::make_libnotify_notifier();
    ASSERT_TRUE(notifier->show("Wendrix", body));

    // dunst lists a notification in its history once it is closed.
    nlohmann::json history;
    // Up to 200 turns with 50 ms pauses, about ten seconds plus the commands. close-all is
    // repeated because the notification may not have reached dunst on an earlier turn.
    for (int i = 0; i < 200; ++i) {
        services_it::run({"dunstctl", "close-all"});
        // With exceptions off, output that is not JSON, including the empty text of a failed run,
        // gives a discarded value and the loop tries again.
        history = nlohmann::json::parse(services_it::run({"dunstctl", "history"}), nullptr, false);
        if (!history.is_discarded() && history.contains("data") && !history["data"].empty() &&
            !history["data"][0].empty())
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(history.is_discarded());
    ASSERT_TRUE(history.contains("data") && !history["data"].empty());
    const auto& shown = history["data"][0];
    // Replacing invalid UTF-8 keeps dump from throwing while it builds the failure message.
    ASSERT_EQ(shown.size(), 1u) << history.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(shown[0]["summary"]["data"], "Wendrix");
    EXPECT_EQ(shown[0]["body"]["data"], body);
    EXPECT_EQ(shown[0]["appname"]["data"], "Wendrix");
    EXPECT_EQ(shown[0]["icon_path"]["data"], "");
}

}  // namespace
