/*
 * Converts through LocalTime and shifts two fields, as the C library counts years from 1900 and
 * months from 0; a failed conversion returns the zeroed struct.
 */
#include "tests/support/local_datetime.h"

#include <ctime>

#include "tests/support/portable.h"

namespace jqtest {

JQ_DATETIME DateTimeFromSeconds(uint32_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  JQ_DATETIME when{};
  if (!LocalTime(t, &parts)) return when;
  when.year = parts.tm_year + 1900;
  when.month = parts.tm_mon + 1;
  when.day = parts.tm_mday;
  when.hour = parts.tm_hour;
  when.minute = parts.tm_min;
  when.second = parts.tm_sec;
  return when;
}

}  // namespace jqtest
