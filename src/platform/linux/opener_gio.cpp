/*
 * Checks a URL, launches it through GIO and reports the outcome through the callback: before
 * returning if the address is rejected, otherwise from the asynchronous completion.
 */
#include "platform/linux/opener_gio.h"
#include "platform/linux/gerror_text.h"

#include <gio/gio.h>

#include <memory>

#include <fmt/format.h>

namespace platform {

void open_link(const std::string& url, LinkDone done) {
    if (auto ok = check_link_url(url); !ok) {
        done(std::unexpected(ok.error()));
        return;
    }
    using Done = LinkDone;
    // GIO passes a single raw pointer through to the completion, so the callback moves to the heap
    // to outlive this call.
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
            (*cb)(std::unexpected(fmt::format("cannot open the address: {}", take_error(error))));
        },
        boxed);
}

}  // namespace platform
