/*
 * Installs a writer that GLib hands each structured log record to, and passes the records on to
 * the application's log with a mapped level. It picks the domain and the message out of the
 * record's fields.
 */
#include "platform/linux/glib_log.h"

#include <glib.h>

#include <string>

#include "log.h"

namespace platform {
namespace {

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
    logging::Level level;
    // Tested from the most severe down, so a record with several level bits gets the highest one.
    // A level with no match is dropped but still reported as handled, which keeps GLib from trying
    // its fallback writer.
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) level = logging::Level::Error;
    else if (flags & G_LOG_LEVEL_WARNING) level = logging::Level::Warn;
    else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) level = logging::Level::Info;
    else return G_LOG_WRITER_HANDLED;  // debug records are below our level

    std::string domain = "glib";
    std::string message;
    for (gsize i = 0; i < n; ++i) {
        const std::string_view key = fields[i].key;
        if (key != "GLIB_DOMAIN" && key != "MESSAGE") continue;
        const char* raw = static_cast<const char*>(fields[i].value);
        if (!raw) continue;
        // A negative length marks a NUL-terminated string; otherwise exactly that many bytes are
        // taken, as the value need not end in NUL.
        std::string value = fields[i].length < 0 ? std::string(raw)
                                                 : std::string(raw, static_cast<std::size_t>(fields[i].length));
        if (key == "GLIB_DOMAIN") domain = std::move(value);
        else message = std::move(value);
    }
    logging::write(level, domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_logs() { g_log_set_writer_func(write_record, nullptr, nullptr); }

}  // namespace platform
