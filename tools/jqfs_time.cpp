/*
 * Reads the times a user types and formats times for output. ParseTimeMs sorts its text into an
 * offset, a time of day or a full date, passes it to the matching parser and returns milliseconds
 * since 1970; ParseTime cuts that down to whole seconds. The small readers share a position that
 * they move along the text, and a caller accepts the text only once that position has reached its
 * end. Calendar work goes through mktime and localtime_r, so results depend on the local time
 * zone.
 */
#include "tools/jqfs_time.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <limits>

#include "tools/jqfs_output.h"

namespace jqfs {

namespace {

constexpr const char* kTimeForms =
    "expected \"YYYY-MM-DD HH:MM:SS\", a time of day \"HH:MM:SS\" or an offset such as 30, +30.5, +30s or "
    "+1:30";
// 100 years of 365 days, 3153600000000 ms. The ull keeps the product in 64 bits.
constexpr uint64_t kMaxOffsetMs = 100ull * 365 * 86400 * 1000;

// Reads decimal digits at text[*pos]; false when there are none or too many.
bool ReadNumber(const std::string& text, size_t* pos, uint64_t* value, size_t maxDigits = 10) {
  size_t start = *pos;
  uint64_t v = 0;
  while (*pos < text.size() && std::isdigit(static_cast<unsigned char>(text[*pos])) != 0) {
    // Ten digits by default keep the value below 10^10, so the later factors of 1000 and 3600
    // cannot overflow 64 bits.
    if (*pos - start >= maxDigits) return false;
    v = v * 10 + static_cast<uint64_t>(text[*pos] - '0');
    ++*pos;
  }
  *value = v;
  return *pos > start;
}

// Digits with an optional fraction ("30", "30.5", "0.040") in milliseconds.
bool ReadDecimalMs(const std::string& text, size_t* pos, uint64_t* ms) {
  uint64_t whole = 0;
  if (!ReadNumber(text, pos, &whole)) return false;
  uint64_t fraction = 0;
  if (*pos < text.size() && text[*pos] == '.') {
    ++*pos;
    // The first digit counts 100 ms, the next 10, then 1. After that the scale is 0, so further
    // digits are read but add nothing: "0.040" gives 40 and "1.2349" gives 1234.
    uint64_t scale = 100;
    const size_t start = *pos;
    while (*pos < text.size() && std::isdigit(static_cast<unsigned char>(text[*pos])) != 0) {
      fraction += static_cast<uint64_t>(text[*pos] - '0') * scale;
      scale /= 10;
      ++*pos;
    }
    if (*pos == start) return false;
  }
  *ms = whole * 1000 + fraction;
  return true;
}

// "30", "30.5", "30s", "1:30", "1:02:03.5", "1h2m3s" in milliseconds.
std::optional<uint64_t> ParseOffsetMs(const std::string& text) {
  size_t pos = 0;
  uint64_t total = 0;
  if (text.find(':') != std::string::npos) {
    uint64_t parts[3] = {0, 0, 0};
    int count = 0;
    for (;;) {
      if (count == 3) return std::nullopt;
      // Only the last part, the seconds, may have a fraction.
      if (!ReadDecimalMs(text, &pos, &parts[count])) return std::nullopt;
      ++count;
      if (pos == text.size()) break;
      // A remainder of 1000 shows that a part before the last had a fraction, as in "1.5:30",
      // which is refused.
      if (text[pos] != ':' || parts[count - 1] % 1000 != 0) return std::nullopt;
      ++pos;
    }
    if (count < 2) return std::nullopt;
    // The last two parts are minutes and seconds below 60, hours before them.
    if (parts[count - 1] >= 60000 || (count == 3 && parts[1] >= 60000)) return std::nullopt;
    // The parts are in milliseconds: "1:02:03.5" is 1000, 2000 and 3500, so total becomes 1, then
    // 62 minutes, then 62 * 60000 + 3500 = 3723500. With two parts the minutes may exceed 59, so
    // "90:00" is 5400000.
    for (int i = 0; i < count - 1; ++i) total = total * 60 + parts[i] / 1000;
    total = total * 60000 + parts[count - 1];
    return total <= kMaxOffsetMs ? std::optional<uint64_t>(total) : std::nullopt;
  }
  bool unitSeen = false;
  while (pos < text.size()) {
    uint64_t n = 0;
    if (!ReadDecimalMs(text, &pos, &n)) return std::nullopt;
    uint64_t scale = 1;
    if (pos < text.size()) {
      switch (text[pos]) {
        case 'h':
          scale = 3600;
          break;
        case 'm':
          scale = 60;
          break;
        case 's':
          scale = 1;
          break;
        default:
          return std::nullopt;
      }
      ++pos;
      unitSeen = true;
    } else if (unitSeen) {
      return std::nullopt;  // "1m30" leaves the last number without a unit
    }
    // Checked before multiplying: a number within the limit times 3600 still fits in 64 bits.
    // "1h2m3s" adds 3600000, 120000 and 3000 to 3723000.
    if (n > kMaxOffsetMs) return std::nullopt;
    total += n * scale;
    if (total > kMaxOffsetMs) return std::nullopt;
  }
  // Empty text never enters the loop and is refused here instead of passing as 0.
  return pos > 0 ? std::optional<uint64_t>(total) : std::nullopt;
}

// Local calendar fields to seconds since 1970; nullopt for a date that does not exist.
std::optional<int64_t> LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime find out whether summer time applies on that date; a 0 would put summer times an
  // hour off.
  tm.tm_isdst = -1;
  // mktime returns -1 when it cannot express the time; the test for a negative t catches that,
  // along with moments before 1970.
  const std::time_t t = std::mktime(&tm);
  // mktime normalises 31 June into 1 July; such a date is refused.
  if (t < 0 || tm.tm_mday != day || tm.tm_mon != month - 1) return std::nullopt;
  return static_cast<int64_t>(t);
}

// "HH:MM[:SS[.fff]]" as milliseconds after midnight.
std::optional<uint64_t> ParseTimeOfDayMs(const std::string& text) {
  size_t pos = 0;
  uint64_t hour = 0, minute = 0, secondMs = 0;
  // A colon is required after the hour, and two digits at most are taken, so "123:00" is refused.
  if (!ReadNumber(text, &pos, &hour, 2) || pos >= text.size() || text[pos] != ':') return std::nullopt;
  ++pos;
  if (!ReadNumber(text, &pos, &minute, 2)) return std::nullopt;
  if (pos < text.size()) {
    if (text[pos] != ':') return std::nullopt;
    ++pos;
    if (!ReadDecimalMs(text, &pos, &secondMs)) return std::nullopt;
  }
  if (pos != text.size() || hour > 23 || minute > 59 || secondMs >= 60000) return std::nullopt;
  // "23:15" gives (82800 + 900) * 1000 = 83700000.
  return (hour * 3600 + minute * 60) * 1000 + secondMs;
}

}  // namespace

std::optional<uint64_t> ParseTimeMs(const std::string& text, uint32_t start, std::string* error) {
  const uint64_t startMs = uint64_t{start} * 1000;
  // Times are kept elsewhere as 32-bit seconds, so a later moment is refused here. This is also
  // what makes the cast in ParseTime fit.
  auto tooFar = [&](uint64_t ms) -> std::optional<uint64_t> {
    if (ms / 1000 > std::numeric_limits<uint32_t>::max()) {
      *error = "bad time \"" + text + "\": too far from the start";
      return std::nullopt;
    }
    return ms;
  };
  // An offset from the start: "+30.5", "+1:30", or a bare number "30".
  const bool plus = !text.empty() && text[0] == '+';
  // The plus sign decides for text with a colon: "+1:30" is 90 seconds after the start, while
  // "1:30" is half past one at night. With a start of 1000 the first gives 1000000 + 90000 =
  // 1090000.
  if (plus || (text.find(':') == std::string::npos && text.find('-') == std::string::npos)) {
    std::optional<uint64_t> offset = ParseOffsetMs(plus ? text.substr(1) : text);
    if (!offset) {
      *error = "bad time \"" + text + "\": " + kTimeForms;
      return std::nullopt;
    }
    return tooFar(startMs + *offset);
  }
  // A time of day on the recording's first day (or the next, for a
  // recording that runs past midnight).
  if (text.find('-') == std::string::npos) {
    const std::optional<uint64_t> dayMs = ParseTimeOfDayMs(text);
    if (!dayMs) {
      *error = "bad time \"" + text + "\": " + kTimeForms;
      return std::nullopt;
    }
    const std::time_t t = static_cast<std::time_t>(start);
    std::tm tm = {};
    if (localtime_r(&t, &tm) == nullptr) {
      *error = "bad time \"" + text + "\": the recording's date is not known";
      return std::nullopt;
    }
    // 83700250 ms split into 83700 s, that is 23 h, 15 min and 0 s, while the remaining 250 ms are
    // added back on return.
    const uint64_t s = *dayMs / 1000;
    std::optional<int64_t> at =
        LocalSeconds(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, static_cast<int>(s / 3600),
                     static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    if (at && *at < static_cast<int64_t>(start)) {
      at = LocalSeconds(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday + 1, static_cast<int>(s / 3600),
                        static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    }
    if (!at) {
      *error = "bad time \"" + text + "\": no such time on the recording's day";
      return std::nullopt;
    }
    return tooFar(static_cast<uint64_t>(*at) * 1000 + *dayMs % 1000);
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char sep = 0;
  int consumed = 0;
  // consumed is set only when the whole pattern has matched, and %n does not count towards n, so a
  // full match gives 7.
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &year, &month, &day, &sep, &hour,
                            &minute, &second, &consumed);
  uint64_t fractionMs = 0;
  size_t rest = static_cast<size_t>(consumed);
  if (n == 7 && rest < text.size() && text[rest] == '.') {
    // rest stands on the dot, so this steps back onto the seconds. For "12:30:05.25" the reader
    // starts at "05" and returns 5250, of which 250 is kept. A dot without digits leaves rest
    // where it is, and the shape test fails.
    size_t pos = rest - 1;
    // Re-read the seconds with their fraction.
    while (pos > 0 && std::isdigit(static_cast<unsigned char>(text[pos - 1])) != 0) --pos;
    uint64_t ms = 0;
    if (ReadDecimalMs(text, &pos, &ms)) {
      fractionMs = ms % 1000;
      rest = pos;
    }
  }
  const bool shaped = n == 7 && rest == text.size() && (sep == ' ' || sep == 'T');
  // %d also takes a minus sign, hence the tests for negative hours, minutes and seconds.
  if (!shaped || year < 1970 || year > 2037 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0) {
    *error = "bad time \"" + text + "\": " + kTimeForms;
    return std::nullopt;
  }
  const std::optional<int64_t> t = LocalSeconds(year, month, day, hour, minute, second);
  if (!t || static_cast<uint64_t>(*t) > std::numeric_limits<uint32_t>::max()) {
    *error = "bad time \"" + text + "\": no such date";
    return std::nullopt;
  }
  return static_cast<uint64_t>(*t) * 1000 + fractionMs;
}

std::optional<uint32_t> ParseTime(const std::string& text, uint32_t start, std::string* error) {
  const std::optional<uint64_t> ms = ParseTimeMs(text, start, error);
  if (!ms) return std::nullopt;
  // Rounds down: 5999 ms become 5 s.
  return static_cast<uint32_t>(*ms / 1000);
}

std::string IsoLocal(const JQ_FRAME_INFO& f) {
  // The frame's own calendar fields are used when they are in range, with 60 allowed for a leap
  // second. Otherwise the text is made from f.time in the local zone.
  if (f.year >= 1970 && f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 && f.hour < 24 &&
      f.minute < 60 && f.second < 61) {
    return Format("%04u-%02u-%02uT%02u:%02u:%02u.%03u", f.year, f.month, f.day, f.hour, f.minute, f.second,
                  f.millisecond % 1000);
  }
  std::string local = FormatLocal(f.time);
  // Index 10 is the space between date and time. The length test spares the "?" that FormatLocal
  // returns for a time it cannot convert.
  if (local.size() > 10) local[10] = 'T';
  return local + Format(".%03u", f.millisecond % 1000);
}

std::string FormatLocal(uint32_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm = {};
  if (localtime_r(&t, &tm) == nullptr) return "?";
  return Format("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
}

std::string ProgressText(double fraction, double bytes, double elapsed) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  const double rate = elapsed > 0 ? bytes / elapsed : 0;
  std::string text =
      Format("  %3.0f%%  %.1f MB/s  elapsed %s", fraction * 100, rate / 1e6, FormatClock(elapsed).c_str());
  // Assumes a steady rate: a quarter done after 10 s gives 10 / 0.25 - 10 = 30 s to go. At
  // fraction 0 there is nothing to divide by, so no estimate is shown.
  if (fraction > 0 && elapsed > 0) text += "  ETA " + FormatClock(elapsed / fraction - elapsed);
  return text;
}

std::string FormatClock(double seconds) {
  if (seconds < 0) seconds = 0;
  // Fractions of a second are dropped: 65.9 prints as "1:05" and 3725 as "1:02:05". Negative
  // values were set to 0 above, because converting them to unsigned is undefined.
  const uint64_t s = static_cast<uint64_t>(seconds);
  if (s >= 3600)
    return Format("%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  return Format("%llu:%02llu", static_cast<unsigned long long>(s / 60),
                static_cast<unsigned long long>(s % 60));
}

}  // namespace jqfs
