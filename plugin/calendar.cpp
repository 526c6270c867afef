/*
 * Range-checks calendar dates and converts calendar fields to local-time seconds, bounding each
 * field before mktime normalises it.
 */
#include "plugin/calendar.h"

#include <algorithm>
#include <climits>
#include <ctime>

namespace {

// Last year (minus 1900) whose seconds since 1970 still fit a signed 32-bit count.
constexpr s64 kLastYearSince1900 = 137;

// Saturates, so a u32 above INT_MAX stays a large positive field instead of turning negative.
int ToInt(s64 v) { return static_cast<int>(std::clamp<s64>(v, INT_MIN, INT_MAX)); }

}  // namespace

bool IsValidCalendarDate(u32 year, u32 month, u32 day) {
  return year != 0 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

u32 CalendarToSeconds(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second) {
  std::tm tm{};
  // Widened before subtracting, so year 0 gives -1900 rather than wrapping; 2040 gives 140, capped
  // to 137.
  tm.tm_year = ToInt(std::min<s64>(static_cast<s64>(year) - 1900, kLastYearSince1900));
  tm.tm_mon = ToInt(static_cast<s64>(month) - 1);
  tm.tm_mday = ToInt(day);
  tm.tm_hour = ToInt(hour);
  tm.tm_min = ToInt(minute);
  tm.tm_sec = ToInt(second);
  tm.tm_isdst = -1;
  return static_cast<u32>(std::mktime(&tm));
}
