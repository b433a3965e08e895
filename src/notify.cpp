/*
 * Passes the body to the app's notifier and ignores the outcome.
 */
#include "notify.h"

#include "platform/app.h"
#include "platform/notifier.h"

namespace notify {

void notify(platform::App& app, const std::string& body) {
    (void)app.notifier().show(kTitle, body);
}

}  // namespace notify
