#include "platform/opener.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include <fmt/format.h>

namespace platform {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool valid_scheme(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

}  // namespace

std::expected<void, std::string> check_link_url(std::string_view url) {
    if (url.empty()) return std::unexpected("cannot open an empty address");
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f)
            return std::unexpected("cannot open an address with control characters");
    auto colon = url.find(':');
    if (colon == std::string_view::npos || !valid_scheme(url.substr(0, colon)))
        return std::unexpected(fmt::format("cannot open `{}`: the address has no scheme", url));
    auto scheme = lower(url.substr(0, colon));
    auto rest = url.substr(colon + 1);
    if (scheme == "mailto" || scheme == "tel") return {};
    if ((scheme == "http" || scheme == "https") && rest.starts_with("//")) return {};
    if (scheme == "http" || scheme == "https")
        return std::unexpected(fmt::format("cannot open `{}`: not a web address", url));
    return std::unexpected(fmt::format(
        "cannot open `{}`: the scheme `{}` is not allowed (only http, https, mailto and tel)", url,
        scheme));
}

void open_link(const std::string& url, LinkDone done) {
    if (auto ok = check_link_url(url); !ok) {
        done(std::unexpected(ok.error()));
        return;
    }
    using Done = LinkDone;
    auto* boxed = new Done(std::move(done));
    // Asynchronous: a launcher that waits on D-Bus must not hold up the window.
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> cb(static_cast<Done*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                (*cb)({});
                return;
            }
            std::string text = error ? error->message : "unknown error";
            if (error) g_error_free(error);
            (*cb)(std::unexpected(fmt::format("cannot open the address: {}", text)));
        },
        boxed);
}

}  // namespace platform
