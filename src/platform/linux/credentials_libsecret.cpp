#include "platform/linux/credentials_libsecret.h"
#include "platform/linux/gerror_text.h"

#include <libsecret/secret.h>

#include <mutex>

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

// GError texts name the service and the failure, never the secret.
std::string failure(const char* what, GError* error) {
    return std::string(what) + ": " + take_error(error);
}

class LibsecretCredentials final : public Credentials {
public:
    std::expected<std::optional<std::string>, std::string> read() override {
        if (auto known = cached()) return *known;
        std::lock_guard call(call_mu_);
        if (auto known = cached()) return *known;  // filled while we waited
        GError* error = nullptr;
        // The binary form keeps a token with a NUL byte whole.
        SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error,
                                                                kAttribute, kAccount, nullptr);
        if (error) {
            if (value) secret_value_unref(value);
            return std::unexpected(failure("cannot read the credential store", error));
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

    std::expected<void, std::string> store(const std::string& secret) override {
        std::lock_guard call(call_mu_);
        SecretValue* value =
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        GError* error = nullptr;
        const bool ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                                          kLabel, value, nullptr, &error,
                                                          kAttribute, kAccount, nullptr);
        secret_value_unref(value);
        if (!ok || error) {
            forget();
            return std::unexpected(failure("cannot keep the token in the credential store", error));
        }
        remember(secret);
        return {};
    }

    std::expected<void, std::string> remove() override {
        std::lock_guard call(call_mu_);
        GError* error = nullptr;
        // FALSE without an error means there was no item: already removed.
        secret_password_clear_sync(schema(), nullptr, &error, kAttribute, kAccount, nullptr);
        if (error) {
            forget();
            return std::unexpected(
                failure("cannot remove the token from the credential store", error));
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

    std::mutex call_mu_;   // one Secret Service call at a time, so the cache follows the last
    std::mutex cache_mu_;
    std::optional<std::optional<std::string>> cache_;  // outer empty: not known yet
};

}  // namespace

std::unique_ptr<Credentials> make_libsecret_credentials() {
    return std::make_unique<LibsecretCredentials>();
}

}  // namespace platform
