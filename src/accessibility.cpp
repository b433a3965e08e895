/*
 * Forwards both permission calls to the accessibility service the app provides, and keeps no
 * state.
 */
#include "accessibility.h"

#include "platform/accessibility.h"
#include "platform/app.h"

namespace accessibility {

bool is_trusted(platform::App& app) { return app.accessibility().is_trusted(); }

namespace ffi {
bool prompt(platform::App& app) { return app.accessibility().prompt(); }
}  // namespace ffi

}  // namespace accessibility
