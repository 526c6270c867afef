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

// "YYYY-MM-DD HH:MM:SS[.fff]" (a 'T' may stand for the space) in local time;
// a time of day "HH:MM[:SS[.fff]]" on the day the recording starts (the next
// day when that lies before the start); or an offset from start, with or
// without '+': "30", "+30.5", "+30s", "+1:30", "+1:02:03", "+1h2m3s". Empty
// optional, with the reason in *error, for anything else.
std::optional<uint64_t> ParseTimeMs(const std::string& text, uint32_t start, std::string* error);
// The same, in whole seconds (the fraction dropped).
std::optional<uint32_t> ParseTime(const std::string& text, uint32_t start, std::string* error);

// ISO 8601 local date and time of a frame, "2017-07-03T11:10:37.040", from the
// calendar fields the device wrote, so it does not move with the viewer's TZ.
std::string IsoLocal(const JQ_FRAME_INFO& f);

// "2017-07-03 11:10:37" in local time.
std::string FormatLocal(uint32_t seconds);
// "1:02:03" or "2:05" (minutes:seconds below an hour).
std::string FormatClock(double seconds);
// The figures of a progress line: "  42%  12.3 MB/s  elapsed 0:05  ETA 0:07"
// (fraction of the work done, bytes handled so far, seconds since the start).
std::string ProgressText(double fraction, double bytes, double elapsed);
// The calendar fields of a time for IJQSourceStream::Seek, converted as the test host does.
inline JQ_DATETIME DateTimeOf(uint32_t seconds) { return jqtest::DateTimeFromSeconds(seconds); }

}  // namespace jqfs
