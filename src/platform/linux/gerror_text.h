#pragma once
// A GError as text: its message, then the error is freed.
#include <glib.h>

#include <string>

namespace platform {

inline std::string take_error(GError* error) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

}  // namespace platform
