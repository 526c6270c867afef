// Seconds since 1970 as the calendar fields a host hands to Seek, in local time.
#pragma once

#include <cstdint>

#include "include/JQ_FileSource.h"

namespace jqtest {

// The local date and time of seconds since 1970 (all fields 0 when the C
// library cannot convert it).
JQ_DATETIME DateTimeFromSeconds(uint32_t seconds);

}  // namespace jqtest
