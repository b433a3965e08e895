#pragma once
// Local calendar dates as the statistics use them: keys "%Y-%m-%d", whole-day arithmetic on
// the calendar (never seconds, so a daylight-saving change cannot skip or repeat a day).
#include <chrono>
#include <string>

namespace stats {

using Date = std::chrono::year_month_day;

// Today in the local time zone.
Date local_today();
// `date` minus `days` calendar days.
Date days_before(Date date, int days);
// "2026-12-15".
std::string date_text(Date date);

}  // namespace stats
