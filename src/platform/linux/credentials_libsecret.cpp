#include "platform/linux/credentials_libsecret.h"
#include "platform/linux/gerror_text.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <mutex>

#include <fmt/format.h>

namespace platform {

namespace {

constexpr const char* kAttribute = "account";
constexpr const char* kAccount = "provider-token";
constexpr const char* kLabel = "Wendrix provider token";

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.wendrix.app",
        SECRET_SCHEMA_NONE,
        {{kAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// One asynchronous libsecret call run to its end on a main context of this thread's own, with
// a timer in the same context that cancels it once the limit has passed. libsecret's own
// *_sync calls work the same way, only without the timer.
class BoundedCall {
public:
    explicit BoundedCall(std::chrono::milliseconds limit)
        : limit_(limit), context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
        g_main_context_push_thread_default(context_);
        timer_ = g_timeout_source_new(static_cast<guint>(limit.count()));
        g_source_set_callback(timer_, &BoundedCall::expire, this, nullptr);
        g_source_attach(timer_, context_);
    }
    ~BoundedCall() {
        g_source_destroy(timer_);
        g_source_unref(timer_);
        if (result_) g_object_unref(result_);
        g_object_unref(cancellable_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    BoundedCall(const BoundedCall&) = delete;
    BoundedCall& operator=(const BoundedCall&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    static void done(GObject*, GAsyncResult* result, gpointer self) {
        static_cast<BoundedCall*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
    }
    // After the limit the call ends with its cancellation; this waits for that end too.
    GAsyncResult* wait() {
        while (!result_) g_main_context_iteration(context_, TRUE);
        return result_;
    }
    // The error of a call that ended, as a value.
    CredentialsError failure(const char* what, GError* error) const {
        CredentialsError out;
        if (expired_ && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            out.kind = CredentialsError::Kind::TimedOut;
            g_clear_error(&error);
            out.detail = fmt::format("{}: no answer within {:g} s", what, limit_.count() / 1000.0);
            return out;
        }
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT))
            out.kind = CredentialsError::Kind::TimedOut;
        else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                 g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
            out.kind = CredentialsError::Kind::Unavailable;
        // GError texts name the service and the failure, never the secret.
        out.detail = std::string(what) + ": " + take_error(error);
        return out;
    }

private:
    static gboolean expire(gpointer self) {
        auto* call = static_cast<BoundedCall*>(self);
        call->expired_ = true;
        g_cancellable_cancel(call->cancellable_);
        return G_SOURCE_REMOVE;
    }

    const std::chrono::milliseconds limit_;
    GMainContext* context_;
    GCancellable* cancellable_;
    GSource* timer_ = nullptr;
    GAsyncResult* result_ = nullptr;
    bool expired_ = false;
};

class LibsecretCredentials final : public Credentials {
public:
    explicit LibsecretCredentials(std::chrono::milliseconds limit) : limit_(limit) {}

    std::expected<std::optional<std::string>, CredentialsError> read() override {
        if (auto known = cached()) return *known;
        std::lock_guard call_turn(call_mu_);
        if (auto known = cached()) return *known;  // filled while we waited
        BoundedCall call(limit_);
        // The binary form keeps a token with a NUL byte whole.
        secret_password_lookup(schema(), call.cancellable(), &BoundedCall::done, &call, kAttribute, kAccount,
                               nullptr);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_finish(call.wait(), &error);
        if (error) {
            if (value) secret_value_unref(value);
            return std::unexpected(call.failure("cannot read the credential store", error));
        }
        std::optional<std::string> secret;
        if (value) {
            gsize length = 0;
            const gchar* data = secret_value_get(value, &length);
            secret.emplace(data, length);
            secret_value_unref(value);
        }
        remember(secret);
        return secret;
    }

    std::expected<void, CredentialsError> store(const std::string& secret) override {
        std::lock_guard call_turn(call_mu_);
        BoundedCall call(limit_);
        SecretValue* value =
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        secret_password_store_binary(schema(), SECRET_COLLECTION_DEFAULT, kLabel, value, call.cancellable(),
                                     &BoundedCall::done, &call, kAttribute, kAccount, nullptr);
        secret_value_unref(value);
        GError* error = nullptr;
        const bool ok = secret_password_store_finish(call.wait(), &error);
        if (!ok || error) {
            forget();
            return std::unexpected(call.failure("cannot keep the token in the credential store", error));
        }
        remember(secret);
        return {};
    }

    std::expected<void, CredentialsError> remove() override {
        std::lock_guard call_turn(call_mu_);
        BoundedCall call(limit_);
        secret_password_clear(schema(), call.cancellable(), &BoundedCall::done, &call, kAttribute, kAccount,
                              nullptr);
        GError* error = nullptr;
        // FALSE without an error means there was no item: already removed.
        secret_password_clear_finish(call.wait(), &error);
        if (error) {
            forget();
            return std::unexpected(call.failure("cannot remove the token from the credential store", error));
        }
        remember(std::nullopt);
        return {};
    }

    // Reads answered from memory never wait behind a D-Bus call in flight.
    std::optional<std::optional<std::string>> cached() override {
        std::lock_guard lock(cache_mu_);
        return cache_;
    }

private:
    void remember(std::optional<std::string> secret) {
        std::lock_guard lock(cache_mu_);
        cache_ = std::move(secret);
    }
    void forget() {
        std::lock_guard lock(cache_mu_);
        cache_.reset();
    }

    const std::chrono::milliseconds limit_;
    std::mutex call_mu_;   // one Secret Service call at a time, so the cache follows the last
    std::mutex cache_mu_;
    std::optional<std::optional<std::string>> cache_;  // outer empty: not known yet
};

}  // namespace

std::unique_ptr<Credentials> make_libsecret_credentials(std::chrono::milliseconds call_limit) {
    return std::make_unique<LibsecretCredentials>(call_limit);
}

}  // namespace platform
