#include "streamparser/core/calendar.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>

namespace {

// Last year (minus 1900) whose seconds since 1970 still fit a signed 32-bit count.
constexpr s64 kLastYearSince1900 = 137;

constexpr s64 kSecondsPerMinute = 60;
constexpr s64 kSecondsPerHour = 3600;
constexpr s64 kSecondsPerDay = 86400;
constexpr s64 kMonthsPerYear = 12;
constexpr int kLastPlainSecond = 59;

// glibc's mktime searches with the seconds clamped to 0-59 and adds the rest to the result,
// so that a minute holding a leap second counts right; elsewhere such fields go to mktime.
#if defined(__GLIBC__)
constexpr bool kSecondsAddedAfterSearch = true;
#else
constexpr bool kSecondsAddedAfterSearch = false;
#endif

// The fields as mktime receives them (tm_year, tm_mon, tm_mday, tm_hour, tm_min, tm_sec).
struct Fields {
  int year = 0;
  int mon = 0;
  int mday = 0;
  int hour = 0;
  int min = 0;
  int sec = 0;
};

int ToInt(s64 v) { return static_cast<int>(std::clamp<s64>(v, INT_MIN, INT_MAX)); }

Fields FromCalendar(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second) {
  Fields f;
  f.year = ToInt(std::min<s64>(static_cast<s64>(year) - 1900, kLastYearSince1900));
  f.mon = ToInt(static_cast<s64>(month) - 1);
  f.mday = ToInt(day);
  f.hour = ToInt(hour);
  f.min = ToInt(minute);
  f.sec = ToInt(second);
  return f;
}

std::tm ToTm(const Fields& f) {
  std::tm tm{};
  tm.tm_year = f.year;
  tm.tm_mon = f.mon;
  tm.tm_mday = f.mday;
  tm.tm_hour = f.hour;
  tm.tm_min = f.min;
  tm.tm_sec = f.sec;
  tm.tm_isdst = -1;
  return tm;
}

constexpr s64 FloorDiv(s64 a, s64 b) {
  const s64 q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (month 1-12).
constexpr s64 DaysFromCivil(s64 year, s64 month, s64 day) {
  year -= month <= 2 ? 1 : 0;
  const s64 era = FloorDiv(year, 400);
  const s64 yearOfEra = year - era * 400;
  const s64 dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const s64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The fields read as a UTC time, in seconds since 1970, with sec in place of f.sec; months,
// days, hours and minutes out of range carry over as mktime normalises them.
s64 FieldSeconds(const Fields& f, int sec) {
  const s64 monthYears = FloorDiv(f.mon, kMonthsPerYear);
  const s64 month = f.mon - monthYears * kMonthsPerYear + 1;
  const s64 days = DaysFromCivil(1900 + static_cast<s64>(f.year) + monthYears, month, 1) + f.mday - 1;
  return days * kSecondsPerDay + f.hour * kSecondsPerHour + f.min * kSecondsPerMinute + sec;
}

bool FitsTimeT(s64 t) {
  if constexpr (sizeof(std::time_t) >= sizeof(s64)) {
    return true;
  } else {
    return t >= std::numeric_limits<std::time_t>::min() && t <= std::numeric_limits<std::time_t>::max();
  }
}

// Local time minus UTC at t, as the C library's local-time conversion has it (its fields
// read as UTC, minus t, so a leap-second zone's count is part of it). False when the
// conversion fails.
bool OffsetAt(s64 t, s64* offset) {
  std::tm tm{};
  if (!ToLocalTime(t, &tm)) return false;
  const Fields f{tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  *offset = FieldSeconds(f, tm.tm_sec) - t;
  return true;
}

// Rounds of "offset at (local - offset)" tried to find the hour's instant.
constexpr int kOffsetProbes = 3;
// Distances from the hour at which the zone's offset is sampled for a change whose repeated
// times fall into the hour, out past the largest change zones have made (a day, moving across
// the date line). A change shows as another offset at a later sample on its side; two changes
// that cancel between two samples would go unseen, but the zone files space changes days apart
// (the closest two about four days).
constexpr std::array<s64, 3> kNeighbourHours = {3, 9, 27};
constexpr size_t kMaxOtherOffsets = 4;

#if defined(_WIN32)
// Month, day, hour and minute within their ranges (the seconds are handled apart).
bool PlainFields(const Fields& f) {
  if (f.mon < 0 || f.mon >= kMonthsPerYear || f.mday < 1 || f.hour < 0 || f.hour > 23 || f.min < 0 ||
      f.min > 59) {
    return false;
  }
  const s64 year = 1900 + static_cast<s64>(f.year);
  const s64 next =
      f.mon + 1 == kMonthsPerYear ? DaysFromCivil(year + 1, 1, 1) : DaysFromCivil(year, f.mon + 2, 1);
  return f.mday <= next - DaysFromCivil(year, f.mon + 1, 1);
}
#endif

// The one offset that holds for every local time of the hour starting at local second start,
// or nothing when the hour holds a change, when times of another offset fall into it (a
// repeated hour), or when the C library cannot convert around it.
std::optional<s64> OffsetOfHour(s64 start) {
  const s64 last = start + kSecondsPerHour - 1;
  s64 guess = 0;
  if (!OffsetAt(start, &guess)) return std::nullopt;
  s64 offset = 0;
  bool found = false;
  for (int probe = 0; probe < kOffsetProbes && !found; ++probe) {
    if (!OffsetAt(start - guess, &offset)) return std::nullopt;
    found = offset == guess;
    guess = offset;
  }
  if (!found) return std::nullopt;
  s64 atEnd = 0;
  if (!OffsetAt(last - offset, &atEnd) || atEnd != offset) return std::nullopt;

  std::array<s64, kMaxOtherOffsets> checked{};
  size_t checkedCount = 0;
  for (s64 hours : kNeighbourHours) {
    for (s64 at : {start - offset - hours * kSecondsPerHour, last - offset + hours * kSecondsPerHour}) {
      s64 other = 0;
      if (!OffsetAt(at, &other)) return std::nullopt;
      if (other == offset || std::find(checked.begin(), checked.begin() + checkedCount, other) !=
                                 checked.begin() + checkedCount) {
        continue;
      }
      if (checkedCount == checked.size()) return std::nullopt;
      checked[checkedCount++] = other;
      // The hour's times under the other offset, at either end: an instant there that has that
      // offset shows the same local time twice (a change between the ends would be a second
      // change within the hour).
      s64 first = 0;
      s64 end = 0;
      if (!OffsetAt(start - other, &first) || !OffsetAt(last - other, &end)) return std::nullopt;
      if (first == other || end == other) return std::nullopt;
    }
  }
#if defined(_WIN32)
  // The Windows C runtime's mktime and localtime do not always agree on
  // daylight time (they decide it on different sides of a change): the hour
  // is kept only when mktime gives this offset at both of its ends.
  for (const s64 local : {start, last}) {
    const std::time_t asUtc = static_cast<std::time_t>(local);
    std::tm tm{};
    if (gmtime_s(&tm, &asUtc) != 0) return std::nullopt;
    tm.tm_isdst = -1;
    if (static_cast<s64>(std::mktime(&tm)) != local - offset) return std::nullopt;
  }
#endif
  return offset;
}

// The cache: one word per slot, direct-mapped by local hour. A word holds the zone's
// generation, the hour and its offset (biased; 0 marks an hour that mktime converts). Words
// are self-contained, so relaxed loads and stores suffice; a stale word never matches.
constexpr int kKeyBits = 28;  // hours from the year -1 on: about 30000 years
constexpr int kOffsetBits = 20;
constexpr u64 kGenerationMask = 0xFFFF;
constexpr s64 kKeyLimit = s64{1} << kKeyBits;
constexpr s64 kOffsetBias = s64{1} << (kOffsetBits - 1);
constexpr u64 kMktimeHour = 0;
constexpr s64 kFirstHour = DaysFromCivil(-1, 1, 1) * 24;
constexpr size_t kSlots = 4096;

std::array<std::atomic<u64>, kSlots> g_slots{};

u64 PackSlot(u64 generation, s64 key, std::optional<s64> offset) {
  u64 stored = kMktimeHour;
  if (offset && *offset > -kOffsetBias && *offset < kOffsetBias)
    stored = static_cast<u64>(*offset + kOffsetBias);
  return generation << (kKeyBits + kOffsetBits) | static_cast<u64>(key) << kOffsetBits | stored;
}

u64 SlotGeneration(u64 word) { return word >> (kKeyBits + kOffsetBits); }
s64 SlotKey(u64 word) { return static_cast<s64>((word >> kOffsetBits) & (kKeyLimit - 1)); }
u64 SlotOffset(u64 word) { return word & ((u64{1} << kOffsetBits) - 1); }

// The zone: TZ as last seen (a sentinel before the first call) and its generation, which
// starts at 1 so that an empty slot never matches. A new value of TZ is a new generation and
// makes the C library read the zone again.
#if defined(_WIN32)
// The Windows runtime may keep a changed TZ at the same address: its value, hashed (FNV-1a),
// tells a change. No value hashes to kTzNotSeen's 0, and an unset TZ is 1.
using ZoneId = u64;
constexpr ZoneId kTzNotSeen = 0;
ZoneId CurrentZone() {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) return 1;
  u64 hash = 1469598103934665603ull;
  for (const char* c = tz; *c != '\0'; ++c) hash = (hash ^ static_cast<u8>(*c)) * 1099511628211ull;
  return hash < 2 ? hash + 2 : hash;
}
#else
using ZoneId = const char*;
const char kTzNotSeenMark = 0;
const ZoneId kTzNotSeen = &kTzNotSeenMark;
ZoneId CurrentZone() { return std::getenv("TZ"); }
#endif
std::atomic<ZoneId> g_tz{kTzNotSeen};
std::atomic<u64> g_generation{0};
std::mutex g_zoneChange;

u64 CurrentGeneration() {
  const ZoneId tz = CurrentZone();
  if (tz != g_tz.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_zoneChange);
    if (tz != g_tz.load(std::memory_order_relaxed)) {
#if defined(_WIN32)
      _tzset();
#else
      tzset();
#endif
      u64 generation = (g_generation.load(std::memory_order_relaxed) + 1) & kGenerationMask;
      if (generation == 0) generation = 1;
      for (std::atomic<u64>& slot : g_slots) slot.store(0, std::memory_order_relaxed);
      g_generation.store(generation, std::memory_order_release);
      g_tz.store(tz, std::memory_order_release);
    }
  }
  return g_generation.load(std::memory_order_acquire);
}

// The seconds for f from the cached offset of its hour, filling the slot on a miss; nothing
// when mktime must convert f.
std::optional<s64> FromCache(const Fields& f, u64 generation) {
#if defined(_WIN32)
  // The Windows C runtime normalises fields out of range its own way: mktime converts them.
  if (!PlainFields(f)) return std::nullopt;
#endif
  const int sec = std::clamp(f.sec, 0, kLastPlainSecond);
  if (sec != f.sec && !kSecondsAddedAfterSearch) return std::nullopt;
  const s64 local = FieldSeconds(f, sec);
  const s64 hour = FloorDiv(local, kSecondsPerHour);
  const s64 key = hour - kFirstHour;
  if (key < 0 || key >= kKeyLimit) return std::nullopt;

  std::atomic<u64>& slot = g_slots[static_cast<size_t>(key) % kSlots];
  u64 word = slot.load(std::memory_order_relaxed);
  if (SlotGeneration(word) != generation || SlotKey(word) != key) {
    word = PackSlot(generation, key, OffsetOfHour(hour * kSecondsPerHour));
    slot.store(word, std::memory_order_relaxed);
  }
  if (SlotOffset(word) == kMktimeHour) return std::nullopt;
  const s64 offset = static_cast<s64>(SlotOffset(word)) - kOffsetBias;
  const s64 t = local - offset + (f.sec - sec);
  if (!FitsTimeT(t)) return std::nullopt;
  return t;
}

// For a time that is skipped or repeated, mktime's pick follows the offset of its previous
// call (glibc starts its search there). This thread's previous conversion is replayed through
// mktime when the cache answered it, so the pick is the one a mktime call per frame made.
struct LastConversion {
  bool fromCache = false;
  Fields fields;
};
thread_local LastConversion t_last;

// Seconds since 1970 as a 32-bit time. A time before 1970 (the fields of a frame that
// carries no date are all 0) is no such time: it gives 0xFFFFFFFF, as a failed mktime
// does, instead of wrapping to a date decades ahead.
u32 ToResult(s64 t) { return t < 0 ? 0xFFFFFFFFu : static_cast<u32>(t); }

}  // namespace

bool IsValidCalendarDate(u32 year, u32 month, u32 day) {
  return year != 0 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

u32 CalendarToSeconds(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second) {
  const Fields f = FromCalendar(year, month, day, hour, minute, second);
  if (const std::optional<s64> t = FromCache(f, CurrentGeneration())) {
    t_last.fromCache = true;
    t_last.fields = f;
    return ToResult(*t);
  }
  if (t_last.fromCache) {
    std::tm previous = ToTm(t_last.fields);
    (void)std::mktime(&previous);
  }
  t_last.fromCache = false;
  std::tm tm = ToTm(f);
  return ToResult(std::mktime(&tm));
}

bool ToLocalTime(s64 seconds, std::tm* out) {
  if (!FitsTimeT(seconds)) return false;
  const std::time_t at = static_cast<std::time_t>(seconds);
#if defined(_WIN32)
  return localtime_s(out, &at) == 0;
#else
  return localtime_r(&at, out) != nullptr;
#endif
}
