// The calendar conversion against mktime: every hour of several years in zones with
// daylight saving (one of them changing by half an hour), every minute around each change,
// odd fields, sequences through the skipped and repeated hours, a change of TZ, and threads.
#include "streamparser/core/calendar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scoped_time_zone.h"

namespace {

struct Date {
  u32 year, month, day, hour, minute, second;
};

std::string ToString(const Date& d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day) + " " +
         std::to_string(d.hour) + ":" + std::to_string(d.minute) + ":" + std::to_string(d.second);
}

int ClampToInt(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

// The conversion as one mktime call, the way every frame was converted before.
std::time_t Mktime(const Date& d) {
  std::tm tm{};
  tm.tm_year = ClampToInt(std::min<long long>(static_cast<long long>(d.year) - 1900, 137));
  tm.tm_mon = ClampToInt(static_cast<long long>(d.month) - 1);
  tm.tm_mday = ClampToInt(d.day);
  tm.tm_hour = ClampToInt(d.hour);
  tm.tm_min = ClampToInt(d.minute);
  tm.tm_sec = ClampToInt(d.second);
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Before 1970 there is no 32-bit time: 0xFFFFFFFF, as from a failed mktime.
u32 MktimeReference(const Date& d) {
  const std::time_t t = Mktime(d);
  return t < 0 ? 0xFFFFFFFFu : static_cast<u32>(t);
}

u32 Convert(const Date& d) { return CalendarToSeconds(d.year, d.month, d.day, d.hour, d.minute, d.second); }

// A time no zone of these tests skips or repeats.
constexpr Date kPlainDate{2017, 1, 15, 12, 0, 0};

// Runs the dates through mktime alone, then through CalendarToSeconds, in the same order: for a
// skipped or repeated time mktime's answer follows its previous call, so the two runs must
// agree call by call. Each run starts after the same plain date.
void ExpectSameAsMktime(const std::vector<Date>& dates, const std::string& zone) {
  std::vector<u32> expected;
  expected.reserve(dates.size());
  (void)MktimeReference(kPlainDate);
  for (const Date& d : dates) expected.push_back(MktimeReference(d));
  (void)Convert(kPlainDate);
  int mismatches = 0;
  for (size_t i = 0; i < dates.size() && mismatches < 10; ++i) {
    const u32 got = Convert(dates[i]);
    if (got != expected[i]) {
      ++mismatches;
      ADD_FAILURE() << zone << ": " << ToString(dates[i]) << " (call " << i << ") gave " << got << ", mktime "
                    << expected[i];
    }
  }
}

using jqtest::ScopedTimeZone;

// A zone file, or a POSIX rule (which needs none). The Windows C runtime reads
// neither: only a name, an offset and a daylight name ("EST5EDT").
bool ZoneInstalled(const std::string& zone) {
#if defined(_WIN32)
  return zone.find_first_of(",</") == std::string::npos;
#else
  return zone.find_first_of(",<") != std::string::npos ||
         std::filesystem::exists("/usr/share/zoneinfo/" + zone);
#endif
}

// Central Europe and New York as the C runtime names them: zone files where
// there are, the offset-and-name form on Windows.
#if defined(_WIN32)
constexpr char kCentralEurope[] = "CET-1CEST";
constexpr char kNewYork[] = "EST5EDT";
#else
constexpr char kCentralEurope[] = "Europe/Berlin";
constexpr char kNewYork[] = "America/New_York";
#endif

// Zones with daylight saving: whole-hour changes on two rule sets, and a half-hour change.
const char* const kZones[] = {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe"};

#define SKIP_UNLESS_INSTALLED(zone) \
  if (!ZoneInstalled(zone)) GTEST_SKIP() << "zone " << (zone) << " is not installed (tzdata)"

bool IsLeap(u32 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

u32 DaysInMonth(u32 y, u32 m) {
  static const u32 kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Every hour of the year, at its first second, the two sides of its half and its last second.
std::vector<Date> EveryHourOf(u32 year) {
  std::vector<Date> dates;
  for (u32 m = 1; m <= 12; ++m) {
    for (u32 d = 1; d <= DaysInMonth(year, m); ++d) {
      for (u32 h = 0; h < 24; ++h) {
        for (const auto& [minute, second] : {std::pair<u32, u32>{0, 0}, {29, 59}, {30, 0}, {59, 59}}) {
          dates.push_back({year, m, d, h, minute, second});
        }
      }
    }
  }
  return dates;
}

// Local dates after which the offset changes: the hours whose next hour is not 3600 s later.
std::vector<Date> ChangesIn(u32 year) {
  std::vector<Date> changes;
  for (u32 m = 1; m <= 12; ++m) {
    for (u32 d = 1; d <= DaysInMonth(year, m); ++d) {
      for (u32 h = 0; h < 24; ++h) {
        const Date at{year, m, d, h, 0, 0};
        const Date next{year, m, d, h + 1, 0, 0};      // hour 24 carries over
        const std::time_t atSeconds = Mktime(at);      // in this order: a skipped time's answer
        const std::time_t nextSeconds = Mktime(next);  // follows the call before
        if (nextSeconds - atSeconds != 3600) changes.push_back(at);
      }
    }
  }
  return changes;
}

// Every minute from three hours before to three hours after the date, at seconds 0 and 59.
std::vector<Date> MinutesAround(const Date& at) {
  std::vector<Date> dates;
  for (int minutes = -180; minutes <= 180; ++minutes) {
    const int total = static_cast<int>(at.hour) * 60 + minutes;
    const int day = static_cast<int>(at.day) + (total < 0 ? -1 : total / (24 * 60));
    const int inDay = (total % (24 * 60) + 24 * 60) % (24 * 60);
    for (u32 second : {0u, 59u}) {
      // Day 0 and days past the month's end are normalised, as mktime does.
      dates.push_back({at.year, at.month, static_cast<u32>(day), static_cast<u32>(inDay / 60),
                       static_cast<u32>(inDay % 60), second});
    }
  }
  return dates;
}

struct ZoneYears {
  const char* zone;
  std::vector<u32> years;
  size_t changes;  // offset changes in those years
};

// Whole-hour daylight saving under two rule sets, half-hour daylight saving, a rule that
// changes at half past two, and an island that moved across the date line both ways (a day
// repeated in 1969, a day skipped in 1993).
const ZoneYears kZoneYears[] = {
    {"Europe/Berlin", {1970, 2000, 2007, 2037}, 6},
    {"America/New_York", {1970, 2000, 2007, 2037}, 8},
    {"Australia/Lord_Howe", {1970, 2000, 2007, 2037}, 6},
    {"XST-1XDT,M3.5.0/2:30,M10.5.0/2:30", {2017, 2037}, 4},
    {"Pacific/Kwajalein", {1969, 1993}, 2},
#if defined(_WIN32)
    // What the Windows C runtime reads: its own daylight rules.
    {"EST5EDT", {1970, 2000, 2007, 2037}, 8},
    {"XST-1XDT", {2017, 2037}, 4},
#endif
};

// Calls check(z) with TZ set to each installed zone of kZoneYears; a missing zone is reported and passed
// over.
template <typename Check>
void ForEachInstalledZone(const Check& check) {
  for (const ZoneYears& z : kZoneYears) {
    SCOPED_TRACE(z.zone);
    if (!ZoneInstalled(z.zone)) {
      std::printf("[  SKIPPED ] zone %s is not installed (tzdata)\n", z.zone);
      continue;
    }
    ScopedTimeZone tz(z.zone);
    check(z);
  }
}

TEST(CalendarConversion, EveryHourOfSeveralYearsMatchesMktime) {
  ForEachInstalledZone([](const ZoneYears& z) {
    for (u32 year : z.years) ExpectSameAsMktime(EveryHourOf(year), z.zone);
  });
}

TEST(CalendarConversion, EveryMinuteAroundEachChangeMatchesMktime) {
  ForEachInstalledZone([](const ZoneYears& z) {
    size_t changeCount = 0;
    for (u32 year : z.years) {
      const std::vector<Date> changes = ChangesIn(year);
      changeCount += changes.size();
      for (const Date& change : changes) ExpectSameAsMktime(MinutesAround(change), z.zone);
    }
    EXPECT_EQ(changeCount, z.changes);
  });
}

// Fields the device formats can carry that are no calendar date, and the years clamped.
const Date kOddDates[] = {
    {2017, 0, 0, 0, 0, 0},            // month 0, day 0: 30 November of the year before
    {2017, 13, 1, 0, 0, 0},           // month 13
    {2017, 2, 31, 12, 0, 0},          // 31 February
    {2016, 2, 29, 23, 59, 59},        // a leap day
    {2100, 2, 29, 0, 0, 0},           // taken as 2037, no leap day
    {2017, 7, 3, 31, 63, 63},         // the largest packed hour, minute and second
    {2017, 3, 25, 26, 30, 0},         // hour 26: the skipped hour in Europe (26 March 02:30)
    {2017, 10, 28, 26, 30, 0},        // hour 26: the repeated hour in Europe
    {2017, 3, 26, 1, 59, 60},         // second 60 into the skipped hour
    {2017, 3, 26, 1, 0, 3600},        // seconds carrying over a whole hour
    {2017, 3, 26, 1, 0, 7200},        // seconds carrying over the skipped hour
    {2017, 11, 5, 0, 60, 0},          // minute 60 into the repeated hour in New York
    {1969, 12, 31, 23, 59, 59},       // before 1970
    {1970, 1, 1, 0, 0, 0},            // the epoch in local time
    {1901, 12, 13, 20, 45, 52},       // the smallest signed 32-bit time in UTC
    {1900, 1, 1, 0, 0, 0},            // zones before their first change (local mean time)
    {1, 1, 1, 0, 0, 0},               // year 1
    {0, 0, 0, 0, 0, 0},               // all zero, as an undated frame carries
    {2037, 12, 31, 23, 59, 59},       // the last second before the clamp
    {2038, 1, 19, 3, 14, 8},          // past 32 bits: taken as 2037
    {0xFFFFFFFFu, 1, 1, 0, 0, 0},     // the largest year
    {2017, 0xFFFFFFFFu, 1, 0, 0, 0},  // months running on for millions of years
    {2017, 1, 0xFFFFFFFFu, 0, 0, 0},  // the largest day
    {2017, 1, 1, 0xFFFFFFFFu, 0, 0},  // the largest hour
    {2017, 1, 1, 0, 0xFFFFFFFFu, 0},  // the largest minute
    {2017, 1, 1, 0, 0, 0xFFFFFFFFu},  // the largest second
    {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {0, 0, 1, 0, 0, 0},  // month 0 of year 0: December of the year -1
};

TEST(CalendarConversion, OddFieldsMatchMktime) {
  std::vector<Date> dates(std::begin(kOddDates), std::end(kOddDates));
  ExpectSameAsMktime(dates, "UTC");
  for (const char* zone : kZones) {
    if (!ZoneInstalled(zone)) continue;
    ScopedTimeZone tz(zone);
    ExpectSameAsMktime(dates, zone);
  }
  // Zones outside the zone files: a POSIX rule and a fixed offset of minutes.
  for (const char* zone : {"EST5EDT,M3.2.0,M11.1.0", "<+0545>-5:45"}) {
    ScopedTimeZone tz(zone);
    ExpectSameAsMktime(dates, zone);
  }
}

TEST(CalendarConversion, TimesBefore1970AreNoTime) {
  ScopedTimeZone tz("UTC");
  EXPECT_EQ(CalendarToSeconds(0, 0, 0, 0, 0, 0), 0xFFFFFFFFu) << "an undated frame's fields";
  EXPECT_EQ(CalendarToSeconds(0, 0, 0, 13, 45, 59), 0xFFFFFFFFu);
  EXPECT_EQ(CalendarToSeconds(1969, 12, 31, 23, 59, 58), 0xFFFFFFFFu);
  EXPECT_EQ(CalendarToSeconds(1970, 1, 1, 0, 0, 1), 1u);
}

TEST(CalendarConversion, YearsFrom2038AreTakenAs2037InLocalTime) {
  SKIP_UNLESS_INSTALLED(kCentralEurope);
  ScopedTimeZone tz(kCentralEurope);
  const u32 newYear2037 = 2114380800u - 3600;  // 2037-01-01 00:00 CET
  EXPECT_EQ(CalendarToSeconds(2037, 1, 1, 0, 0, 0), newYear2037);
  EXPECT_EQ(CalendarToSeconds(2040, 1, 1, 0, 0, 0), newYear2037);
  EXPECT_EQ(CalendarToSeconds(0xFFFFFFFFu, 1, 1, 0, 0, 0), newYear2037);
}

// Random orders of times in and around the skipped and repeated hours, with times far from
// them in between: whichever of two instants mktime picks for a repeated time depends on the
// previous call, and so must the conversion's answer.
TEST(CalendarConversion, SequencesThroughChangesMatchMktime) {
  struct ZoneDays {
    const char* zone;
    Date spring;  // the hour before the change
    Date autumn;
  };
  const ZoneDays kCases[] = {
      {"Europe/Berlin", {2017, 3, 26, 1, 0, 0}, {2017, 10, 29, 1, 0, 0}},
      {"America/New_York", {2017, 3, 12, 1, 0, 0}, {2017, 11, 5, 0, 0, 0}},
      {"Australia/Lord_Howe", {2017, 10, 1, 1, 0, 0}, {2017, 4, 2, 1, 0, 0}},
  };
  std::mt19937 random(20171029);
  for (const ZoneDays& c : kCases) {
    SCOPED_TRACE(c.zone);
    if (!ZoneInstalled(c.zone)) continue;
    ScopedTimeZone tz(c.zone);
    std::vector<Date> pool;
    for (const Date& edge : {c.spring, c.autumn}) {
      for (u32 h = 0; h < 4; ++h) {
        for (u32 minute : {0u, 15u, 29u, 30u, 45u, 59u})
          pool.push_back({edge.year, edge.month, edge.day, edge.hour + h, minute, 7});
      }
    }
    pool.push_back({2017, 7, 1, 12, 0, 0});   // summer in the north
    pool.push_back({2017, 12, 1, 12, 0, 0});  // winter in the north
    std::vector<Date> dates;
    for (int i = 0; i < 4000; ++i) dates.push_back(pool[random() % pool.size()]);
    ExpectSameAsMktime(dates, c.zone);
  }
}

TEST(CalendarConversion, ChangeOfTzIsSeenOnTheNextCall) {
  SKIP_UNLESS_INSTALLED(kCentralEurope);
  const Date winter{2017, 1, 3, 11, 10, 37};
  const u32 utc = Convert(winter);
  EXPECT_EQ(utc, 1483441837u);  // the test main pins TZ=UTC
  {
    ScopedTimeZone tz(kCentralEurope);
    EXPECT_EQ(Convert(winter), utc - 3600);
    jqtest::SetEnv("TZ", kNewYork);  // without tzset, which mktime does not need either
    EXPECT_EQ(Convert(winter), utc + 5 * 3600);
#if !defined(_WIN32)
    // The Windows runtime's mktime keeps the last zone read once TZ is removed;
    // the conversion reads the system's zone then.
    jqtest::UnsetEnv("TZ");  // the system's zone
    EXPECT_EQ(Convert(winter), MktimeReference(winter));
#endif
  }
  EXPECT_EQ(Convert(winter), utc);
}

// Several scanner threads convert at once, each walking the hours of a year from its own
// start, so that they fill and read the same slots concurrently.
TEST(CalendarConversion, ThreadsConvertingAtOnceGetMktimesAnswers) {
  SKIP_UNLESS_INSTALLED(kCentralEurope);
  ScopedTimeZone tz(kCentralEurope);
  std::vector<Date> dates;
  for (const Date& d : EveryHourOf(2017)) {
    // For skipped and repeated times mktime's answer depends on the order of the calls.
    const bool skipped = d.month == 3 && d.day == 26 && d.hour == 2;
    const bool repeated = d.month == 10 && d.day == 29 && d.hour == 2;
    if (!skipped && !repeated) dates.push_back(d);
  }
  std::vector<u32> expected;
  for (const Date& d : dates) expected.push_back(MktimeReference(d));
  constexpr int kThreads = 4;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const size_t start = dates.size() * static_cast<size_t>(t) / kThreads;
      for (size_t n = 0; n < dates.size(); ++n) {
        const size_t i = (start + n) % dates.size();
        if (Convert(dates[i]) != expected[i]) ++mismatches[static_cast<size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
}

}  // namespace
