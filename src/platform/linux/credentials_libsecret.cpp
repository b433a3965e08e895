/*
 * Reads, stores and removes a token per address in the Secret Service through libsecret's
 * asynchronous calls. A call enters through the credentials object, goes to its turns, and from
 * there is started on one loop thread, where a chain of callbacks carries it to a single outcome.
 * Each call's state lives in a heap job that the callbacks pass along and that frees itself when
 * it finishes. A read that finds nothing for its address goes on to look for an item without an
 * address, copies it under the address, deletes the old one and returns its secret.
 */
#include "platform/linux/credentials_libsecret.h"
#include "platform/linux/gerror_text.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <limits>
#include <thread>

#include "log.h"
#include "platform/credentials_turns.h"

namespace platform {

namespace {

constexpr const char* kAccountAttribute = "account";
constexpr const char* kAccount = "provider-token";
constexpr const char* kAddressAttribute = "address";
constexpr const char* kLabel = "Wendrix provider token";

// The schema's name is matched along with the attributes, so changing it or an attribute's name
// makes items already stored impossible to find. The entry with a null name ends the attribute
// list.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.wendrix.app",
        SECRET_SCHEMA_NONE,
        {{kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
         {kAddressAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Consumes the error: take_error frees it, so it must not be touched after this call. The kind has
// to be decided first, while the error is still there. An error outside both groups leaves the
// kind at its default, and a null error matches nothing and gives the text "unknown error".
CredentialsError failure(CredentialsCall::Op op, GError* error) {
    CredentialsError out;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT))
        out.kind = CredentialsError::Kind::NotAnswering;
    else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        out.kind = CredentialsError::Kind::Unavailable;
    // GError texts name the service and the failure, never the secret.
    out.detail = std::string(credentials_failure_prefix(op)) + ": " + take_error(error);
    return out;
}

// A thread with a main context of its own, where every libsecret call starts and ends: the
// callers' threads only wait, and a call nobody waits for any more still has a loop to end in.
class SecretLoop {
public:
    // The limit is cut to what an int can hold, since GDBus takes its timeout as one; 90 s becomes
    // 90000. The thread is the last member and so starts last, once the context and loop it uses
    // exist. Pushing the context as the thread's default makes the asynchronous calls begun there
    // deliver their callbacks there too.
    explicit SecretLoop(std::chrono::milliseconds limit)
        : timeout_ms_(static_cast<int>(std::min<std::int64_t>(limit.count(), std::numeric_limits<int>::max()))),
          context_(g_main_context_new()),
          loop_(g_main_loop_new(context_, FALSE)),
          thread_([this] {
              g_main_context_push_thread_default(context_);
              g_main_loop_run(loop_);
              g_main_context_pop_thread_default(context_);
          }) {}
    ~SecretLoop() {
        // Calls still out are left as they are: the process is ending.
        g_main_context_invoke(context_, &SecretLoop::quit, loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    SecretLoop(const SecretLoop&) = delete;
    SecretLoop& operator=(const SecretLoop&) = delete;

    // The job is handed to the loop thread, and done is later called on that thread, not on the
    // caller's.
    void start(const CredentialsCall& call, std::function<void(CredentialsOutcome)> done) {
        auto* job = new Job{this, call, std::move(done)};
        g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &SecretLoop::begin, job, nullptr);
    }

private:
    // Owns one reference to each object it holds. Every path through the callbacks must end in
    // exactly one finish, which deletes the job; without it the caller gets no outcome, and after
    // it the job must not be used.
    struct Job {
        SecretLoop* loop;
        CredentialsCall call;
        std::function<void(CredentialsOutcome)> done;
        SecretService* service = nullptr;
        GHashTable* attributes = nullptr;
        SecretItem* earlier = nullptr;  // the earlier builds' item a read takes over
        std::string secret = {};        // what that item held

        void finish(CredentialsOutcome outcome) {
            done(std::move(outcome));
            if (earlier) g_object_unref(earlier);
            if (attributes) g_hash_table_unref(attributes);
            if (service) g_object_unref(service);
            delete this;
        }

        // The token has been read by now, so a failed copy or delete is logged and the read still
        // succeeds with it.
        void keep_earlier(GError* error) {
            logging::warn(logging::kSettings, "[settings] токен прежней версии прочитан, но не перенесён: {}",
                          error ? take_error(error) : std::string("no reason given"));
            finish(std::move(secret));
        }
    };

    static gboolean quit(gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }

    static gboolean begin(gpointer data) {
        secret_service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, &SecretLoop::got_service, data);
        return G_SOURCE_REMOVE;
    }

    static void got_service(GObject*, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<Job*>(data);
        GError* error = nullptr;
        // The reference returned here belongs to the job. On failure it is null, and finish skips
        // whatever was never set.
        job->service = secret_service_get_finish(result, &error);
        if (!job->service) return job->finish(std::unexpected(failure(job->call.op, error)));
        // One limit for every wait: without this a held reply ends at GDBus's own 25 s.
        g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(job->service), job->loop->timeout_ms_);
        job->attributes = secret_attributes_build(schema(), kAccountAttribute, kAccount, kAddressAttribute,
                                                  job->call.address.c_str(), nullptr);
        switch (job->call.op) {
            case CredentialsCall::Op::Read:
                secret_service_lookup(job->service, schema(), job->attributes, nullptr, &SecretLoop::looked_up, job);
                break;
            case CredentialsCall::Op::Store: {
                // The binary form keeps a token with a NUL byte whole.
                SecretValue* value = secret_value_new(job->call.secret.data(),
                                                      static_cast<gssize>(job->call.secret.size()), "text/plain");
                secret_service_store(job->service, schema(), job->attributes, SECRET_COLLECTION_DEFAULT, kLabel,
                                     value, nullptr, &SecretLoop::stored, job);
                secret_value_unref(value);
                break;
            }
            case CredentialsCall::Op::Remove:
                secret_service_clear(job->service, schema(), job->attributes, nullptr, &SecretLoop::cleared, job);
                break;
        }
    }

    static void looked_up(GObject*, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<Job*>(data);
        GError* error = nullptr;
        SecretValue* value = secret_service_lookup_finish(job->service, result, &error);
        // The error has to be tested before the value: a null value without an error means that no
        // item matches, and only that case goes on to the search.
        if (error) {
            if (value) secret_value_unref(value);
            return job->finish(std::unexpected(failure(job->call.op, error)));
        }
        if (value) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            // The bytes belong to the value, so they are copied before the unref, and by length so
            // that a NUL inside the token survives.
            std::string secret(bytes, length);
            secret_value_unref(value);
            return job->finish(std::move(secret));
        }
        // Earlier builds kept one item without an address; the first address read takes it over.
        GHashTable* account = secret_attributes_build(schema(), kAccountAttribute, kAccount, nullptr);
        // Searching by account alone also matches items that do have an address, so all of them
        // are fetched and sorted out in the callback. Loading the secrets here spares a further
        // call per item there.
        secret_service_search(job->service, schema(), account,
                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                             SECRET_SEARCH_LOAD_SECRETS),
                              nullptr, &SecretLoop::searched, job);
        g_hash_table_unref(account);
    }

    static void searched(GObject*, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<Job*>(data);
        GError* error = nullptr;
        GList* items = secret_service_search_finish(job->service, result, &error);
        if (error) {
            g_list_free_full(items, g_object_unref);
            auto why = failure(job->call.op, error);
            // A store that is gone or silent says so; one that only refuses the search still gave
            // this address's answer, and the earlier item waits for the next read.
            if (why.kind != CredentialsError::Kind::Failed) return job->finish(std::unexpected(std::move(why)));
            logging::warn(logging::kSettings, "[settings] токен прежней версии не найден: {}", why.detail);
            return job->finish(std::optional<std::string>());
        }
        SecretValue* value = nullptr;
        // Stops at the first addressless item whose secret was loaded; one without a secret is
        // passed over. With items (address A), (no address, no secret), (no address, secret) the
        // third is taken. Value and job->earlier are set together, so a null earlier means there
        // is nothing to take over.
        for (GList* at = items; at && !job->earlier; at = at->next) {
            auto* item = static_cast<SecretItem*>(at->data);
            GHashTable* attributes = secret_item_get_attributes(item);
            // Another address's item is never the earlier one.
            const bool addressless = !g_hash_table_contains(attributes, kAddressAttribute);
            g_hash_table_unref(attributes);
            if (!addressless) continue;
            value = secret_item_get_secret(item);
            // The list's references are dropped below, so the job takes its own to delete the item
            // later.
            if (value) job->earlier = static_cast<SecretItem*>(g_object_ref(item));
        }
        g_list_free_full(items, g_object_unref);
        if (!job->earlier) return job->finish(std::optional<std::string>());
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        job->secret.assign(bytes, length);
        secret_service_store(job->service, schema(), job->attributes, SECRET_COLLECTION_DEFAULT, kLabel, value,
                             nullptr, &SecretLoop::adopted, job);
        secret_value_unref(value);
    }

    // Past this point the read has its token: a failure only leaves the earlier item for the next read.
    static void adopted(GObject*, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<Job*>(data);
        GError* error = nullptr;
        if (!secret_service_store_finish(job->service, result, &error) || error) return job->keep_earlier(error);
        // Gone once copied, so no later address can take it over too.
        secret_item_delete(job->earlier, nullptr, &SecretLoop::earlier_deleted, job);
    }

    static void earlier_deleted(GObject*, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<Job*>(data);
        GError* error = nullptr;
        if (!secret_item_delete_finish(job->earlier, result, &error) || error) return job->keep_earlier(error);
        job->finish(std::move(job->secret));
    }

    static void stored(GObject*, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<Job*>(data);
        GError* error = nullptr;
        const bool ok = secret_service_store_finish(job->service, result, &error);
        if (!ok || error) return job->finish(std::unexpected(failure(job->call.op, error)));
        // Store and remove share the read's outcome type; an empty optional is their success and
        // carries no data.
        job->finish(std::nullopt);
    }

    static void cleared(GObject*, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<Job*>(data);
        GError* error = nullptr;
        // FALSE without an error means there was no item: already removed.
        secret_service_clear_finish(job->service, result, &error);
        if (error) return job->finish(std::unexpected(failure(job->call.op, error)));
        job->finish(std::nullopt);
    }

    const int timeout_ms_;
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

// The loop is declared before the turns because their starter captures its raw pointer. That
// pointer dies with the loop, so no call may be made once destruction has begun.
class LibsecretCredentials final : public Credentials {
public:
    explicit LibsecretCredentials(std::chrono::milliseconds limit)
        : loop_(std::make_unique<SecretLoop>(limit)),
          turns_(limit, [loop = loop_.get()](const CredentialsCall& call, auto done) { loop->start(call, std::move(done)); }) {}
    // The loop goes first: no call ends into the turns once they are gone.
    ~LibsecretCredentials() override { loop_.reset(); }

    std::expected<std::optional<std::string>, CredentialsError> read(const std::string& address) override {
        return turns_.read(address);
    }
    std::expected<void, CredentialsError> store(const std::string& address, const std::string& secret) override {
        return turns_.store(address, secret);
    }
    std::expected<void, CredentialsError> remove(const std::string& address) override {
        return turns_.remove(address);
    }
    std::optional<std::optional<std::string>> cached(const std::string& address) override {
        return turns_.cached(address);
    }
    std::chrono::milliseconds limit() const override { return turns_.limit(); }

private:
    std::unique_ptr<SecretLoop> loop_;
    CredentialsTurns turns_;
};

}  // namespace

std::unique_ptr<Credentials> make_libsecret_credentials(std::chrono::milliseconds call_limit) {
    return std::make_unique<LibsecretCredentials>(call_limit);
}

}  // namespace platform
