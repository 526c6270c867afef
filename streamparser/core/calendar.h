// Calendar fields of a frame to seconds since 1970, in local time.
#pragma once

#include <ctime>

#include "base/jq_types.h"

// A date is valid when the year is not 0, the month is 1-12 and the day 1-31.
bool IsValidCalendarDate(u32 year, u32 month, u32 day);

// The fields as a broken-down local time (daylight saving left to the platform), with the
// result mktime gives for them (tm_isdst = -1). Years from 2038 on are taken as 2037, so the
// result fits 32 bits; out-of-range fields are normalised as mktime does. A time mktime
// cannot represent, or one before 1970 (all-zero fields among them), gives 0xFFFFFFFF.
//
// mktime reads the zone again on every call, which costs microseconds, so the date becomes
// days by arithmetic and the zone's offset is taken from the C library once per local hour and
// kept in a cache that all threads share without a lock. An hour is kept only when one offset
// holds for all of it and no time of another offset falls into it; the hours of a change
// (skipped, repeated, or changing at a half hour) are left to mktime itself. A change of TZ in
// the environment is seen on the next call; a zone file replaced while the process runs is not.
// Thread-safe.
u32 CalendarToSeconds(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second);

// Seconds since 1970 as the C library's local calendar time; false when it cannot convert them.
bool ToLocalTime(s64 seconds, std::tm* out);
