/*
 * Reads today's date from the system clock in local time, steps back over whole days and prints
 * dates zero-padded, so that four-digit years sort as text in calendar order.
 */
#include "stats/date.h"

#include <ctime>

#include <fmt/format.h>

namespace stats {

Date local_today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Date{std::chrono::year(local.tm_year + 1900), std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

// Counting in days crosses month ends: 2026-03-01 minus 1 is 2026-02-28.
Date days_before(Date date, int days) {
    return Date{std::chrono::sys_days(date) - std::chrono::days(days)};
}

std::string date_text(Date date) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
}

}  // namespace stats
