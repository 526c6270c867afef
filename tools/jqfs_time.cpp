#include "tools/jqfs_time.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <limits>

#include "tools/jqfs_output.h"

namespace jqfs {

namespace {

constexpr const char* kTimeForms = "expected \"YYYY-MM-DD HH:MM:SS\" or an offset such as +30s or +1:30";
constexpr uint64_t kMaxOffsetSeconds = 100ull * 365 * 86400;

// Reads decimal digits at text[*pos]; false when there are none or too many.
bool ReadNumber(const std::string& text, size_t* pos, uint64_t* value, size_t maxDigits = 10) {
  size_t start = *pos;
  uint64_t v = 0;
  while (*pos < text.size() && std::isdigit(static_cast<unsigned char>(text[*pos])) != 0) {
    if (*pos - start >= maxDigits) return false;
    v = v * 10 + static_cast<uint64_t>(text[*pos] - '0');
    ++*pos;
  }
  *value = v;
  return *pos > start;
}

// "30s", "90", "1:30", "1:02:03", "1h2m3s" after the '+'.
std::optional<uint64_t> ParseOffset(const std::string& text) {
  size_t pos = 0;
  uint64_t total = 0;
  if (text.find(':') != std::string::npos) {
    uint64_t parts[3] = {0, 0, 0};
    int count = 0;
    for (;;) {
      if (count == 3 || !ReadNumber(text, &pos, &parts[count])) return std::nullopt;
      ++count;
      if (pos == text.size()) break;
      if (text[pos] != ':') return std::nullopt;
      ++pos;
    }
    if (count < 2) return std::nullopt;
    // The last two parts are minutes and seconds below 60, hours before them.
    if (parts[count - 1] >= 60 || (count == 3 && parts[1] >= 60)) return std::nullopt;
    for (int i = 0; i < count; ++i) total = total * 60 + parts[i];
    return total <= kMaxOffsetSeconds ? std::optional<uint64_t>(total) : std::nullopt;
  }
  bool unitSeen = false;
  while (pos < text.size()) {
    uint64_t n = 0;
    if (!ReadNumber(text, &pos, &n)) return std::nullopt;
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
    total += n * scale;
    if (total > kMaxOffsetSeconds) return std::nullopt;
  }
  return pos > 0 ? std::optional<uint64_t>(total) : std::nullopt;
}

}  // namespace

std::optional<uint32_t> ParseTime(const std::string& text, uint32_t start, std::string* error) {
  if (!text.empty() && text[0] == '+') {
    std::optional<uint64_t> offset = ParseOffset(text.substr(1));
    if (!offset) {
      *error = "bad time \"" + text + "\": " + kTimeForms;
      return std::nullopt;
    }
    const uint64_t t = static_cast<uint64_t>(start) + *offset;
    if (t > std::numeric_limits<uint32_t>::max()) {
      *error = "bad time \"" + text + "\": too far from the start";
      return std::nullopt;
    }
    return static_cast<uint32_t>(t);
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char sep = 0;
  int consumed = 0;
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &year, &month, &day, &sep, &hour,
                            &minute, &second, &consumed);
  const bool shaped = n == 7 && static_cast<size_t>(consumed) == text.size() && (sep == ' ' || sep == 'T');
  if (!shaped || year < 1970 || year > 2037 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0) {
    *error = "bad time \"" + text + "\": " + kTimeForms;
    return std::nullopt;
  }
  std::tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime normalises 31 June into 1 July; such a date is refused.
  if (t < 0 || tm.tm_mday != day || tm.tm_mon != month - 1 ||
      static_cast<uint64_t>(t) > std::numeric_limits<uint32_t>::max()) {
    *error = "bad time \"" + text + "\": no such date";
    return std::nullopt;
  }
  return static_cast<uint32_t>(t);
}

std::string FormatLocal(uint32_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm = {};
  if (localtime_r(&t, &tm) == nullptr) return "?";
  return Format("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
}

std::string FormatClock(double seconds) {
  if (seconds < 0) seconds = 0;
  const uint64_t s = static_cast<uint64_t>(seconds);
  if (s >= 3600)
    return Format("%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  return Format("%llu:%02llu", static_cast<unsigned long long>(s / 60),
                static_cast<unsigned long long>(s % 60));
}

}  // namespace jqfs
