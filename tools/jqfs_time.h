// TIME arguments and the way jqfs shows times. Recording times are seconds
// since 1970 of the recorder's local calendar, converted in the local time
// zone as the plug-in does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "include/JQ_FileSource.h"
#include "tests/support/local_datetime.h"

namespace jqfs {

// "YYYY-MM-DD HH:MM:SS" (a 'T' may stand for the space) in local time, or an
// offset from start: "+30s", "+90", "+1:30", "+1:02:03", "+1h2m3s". Empty
// optional, with the reason in *error, for anything else.
std::optional<uint32_t> ParseTime(const std::string& text, uint32_t start, std::string* error);

// "2017-07-03 11:10:37" in local time.
std::string FormatLocal(uint32_t seconds);
// "1:02:03" or "2:05" (minutes:seconds below an hour).
std::string FormatClock(double seconds);
// The calendar fields of a time for IJQSourceStream::Seek, converted as the test host does.
inline JQ_DATETIME DateTimeOf(uint32_t seconds) { return jqtest::DateTimeFromSeconds(seconds); }

}  // namespace jqfs
