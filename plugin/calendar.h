// Calendar fields of a frame to seconds since 1970, in local time.
#pragma once

#include "base/jq_types.h"

// A date is valid when the year is not 0, the month is 1-12 and the day 1-31.
bool IsValidCalendarDate(u32 year, u32 month, u32 day);

// The fields as a broken-down local time (daylight saving left to the platform),
// converted by mktime. Years from 2038 on are taken as 2037, so the result fits
// 32 bits; out-of-range fields are normalised as mktime does. A time mktime
// cannot represent gives 0xFFFFFFFF.
u32 CalendarToSeconds(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second);
