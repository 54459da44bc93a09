/*
 * Formats a Unix time as UTC text with chrono's calendar types, without time zone data or shared
 * state.
 */
#include "core/utc_text.h"

#include <chrono>
#include <cstdio>

namespace gatehouse {

std::string UtcText(std::int64_t unixSeconds) {
  using namespace std::chrono;
  const sys_seconds at{seconds(unixSeconds)};
  // Rounds down, not toward zero, so times before 1970 work: -1 gives 1969-12-31 and 23:59:59.
  const sys_days day = floor<days>(at);
  const year_month_day date(day);
  const hh_mm_ss time(at - day);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

}  // namespace gatehouse
