// Calendar conversion of frame dates: CalendarToSeconds against one mktime call per date (the
// conversion it replaces), in the same run, interleaved, with TZ unset (the C library reads
// /etc/localtime, as users usually have it) and with a zone set.
//
// Two workloads: a day of recording, one date per second across the night the clocks go back
// (what indexing does; the hour cache is filled on the first run), and a date in a new hour on
// every call, so that every call fills a cache slot (the worst case).
//
// usage: bench_calendar [--runs N] [--write docs/PERFORMANCE.md]
#include "streamparser/core/calendar.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_util.h"

namespace {

constexpr char kZone[] = "Europe/Berlin";
constexpr double kTargetSpeedUp = 10.0;

struct Date {
  u32 year, month, day, hour, minute, second;
};

// One date per second for a day from 2017-10-28 12:00, normalised as the device fields would
// not be: the conversion carries the seconds over, as mktime does.
std::vector<Date> DayOfRecording() {
  std::vector<Date> dates;
  for (u32 s = 0; s < 86400; ++s) {
    const u32 at = 12 * 3600 + s;
    dates.push_back({2017, 10, 28 + at / 86400, at / 3600 % 24, at / 60 % 60, at % 60});
  }
  return dates;
}

// Every hour of 2016 and 2017 at 17:42 past, each hour once.
std::vector<Date> NewHourEachCall() {
  std::vector<Date> dates;
  for (u32 hour = 0; hour < 2 * 366 * 24; ++hour)
    dates.push_back({2016, 1, 1 + hour / 24, hour % 24, 17, 42});
  return dates;
}

u32 Mktime(const Date& d) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(d.year) - 1900;
  tm.tm_mon = static_cast<int>(d.month) - 1;
  tm.tm_mday = static_cast<int>(d.day);
  tm.tm_hour = static_cast<int>(d.hour);
  tm.tm_min = static_cast<int>(d.minute);
  tm.tm_sec = static_cast<int>(d.second);
  tm.tm_isdst = -1;
  return static_cast<u32>(std::mktime(&tm));
}

u32 Calendar(const Date& d) { return CalendarToSeconds(d.year, d.month, d.day, d.hour, d.minute, d.second); }

// Conversions per second of one pass; sum keeps the results alive and is compared.
template <typename Convert>
double RatePerSecond(const std::vector<Date>& dates, Convert convert, u64* sum) {
  const double start = jqbench::NowSeconds();
  u64 s = 0;
  for (const Date& d : dates) s += convert(d);
  const double seconds = jqbench::NowSeconds() - start;
  *sum = s;
  return static_cast<double>(dates.size()) / seconds;
}

struct Row {
  std::string zone;
  std::string workload;
  double mktimeRate = 0;
  double firstRate = 0;  // the first run of CalendarToSeconds, its cache empty for this zone
  double rate = 0;       // median of the other runs
  bool same = true;
};

Row Measure(const char* zone, const char* workload, const std::vector<Date>& dates, int runs) {
  if (zone == nullptr) {
    unsetenv("TZ");
  } else {
    setenv("TZ", zone, 1);
  }
  tzset();
  Row row;
  row.zone = zone == nullptr ? "unset (/etc/localtime)" : zone;
  row.workload = workload;
  std::vector<double> mktimeRates;
  std::vector<double> rates;
  for (int run = 0; run < runs; ++run) {
    u64 expected = 0;
    u64 got = 0;
    // Alternate which one goes first, so neither always runs on a warmer machine.
    if (run % 2 == 0) {
      mktimeRates.push_back(RatePerSecond(dates, Mktime, &expected));
      rates.push_back(RatePerSecond(dates, Calendar, &got));
    } else {
      rates.push_back(RatePerSecond(dates, Calendar, &got));
      mktimeRates.push_back(RatePerSecond(dates, Mktime, &expected));
    }
    row.same = row.same && got == expected;
  }
  row.firstRate = rates.front();
  rates.erase(rates.begin());
  row.mktimeRate = jqbench::Median(mktimeRates);
  row.rate = jqbench::Median(rates);
  return row;
}

std::string Millions(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f M/s", rate / 1e6);
  return text;
}

std::string Nanoseconds(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ns", 1e9 / rate);
  return text;
}

std::string Ratio(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f x", ratio);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::string write;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(2, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--write") == 0) write = argv[i + 1];
  }
  const char* userTz = std::getenv("TZ");
  const std::string savedTz = userTz == nullptr ? "" : userTz;

  const std::vector<Date> day = DayOfRecording();
  const std::vector<Date> hours = NewHourEachCall();
  std::vector<Row> rows;
  for (const char* zone : {static_cast<const char*>(nullptr), kZone}) {
    rows.push_back(Measure(zone, "a day, one date a second", day, runs));
    rows.push_back(Measure(zone, "a new hour every call", hours, runs));
  }
  if (userTz == nullptr) {
    unsetenv("TZ");
  } else {
    setenv("TZ", savedTz.c_str(), 1);
  }

  std::string body =
      "Calendar conversion (`bench_calendar`): `CalendarToSeconds` against one `mktime` call per "
      "date (tm_isdst = -1, the conversion it replaces), in the same run, interleaved, medians of " +
      std::to_string(runs) +
      " runs (the first run of `CalendarToSeconds`, with its hour cache empty, shown apart). \"A day\": " +
      std::to_string(day.size()) +
      " dates one second apart from 2017-10-28 12:00, across the night the clocks go back in "
      "Europe/Berlin. \"A new hour every call\": " +
      std::to_string(hours.size()) +
      " dates, every hour of 2016 and 2017 once, so that every call fills a cache slot.\n\n"
      "| TZ | dates | mktime | CalendarToSeconds (first run) | CalendarToSeconds | speed-up | results |\n"
      "|---|---|---|---|---|---|---|\n";
  for (const Row& r : rows) {
    body += "| " + r.zone + " | " + r.workload + " | " + Millions(r.mktimeRate) + " (" +
            Nanoseconds(r.mktimeRate) + ") | " + Millions(r.firstRate) + " | " + Millions(r.rate) + " (" +
            Nanoseconds(r.rate) + ") | " + Ratio(r.rate / r.mktimeRate) + " | " +
            (r.same ? "identical" : "DIFFERENT") + " |\n";
  }
  // rows[0]: a day of recording with TZ unset, the case the per-frame mktime cost was measured in.
  const double speedUp = rows[0].rate / rows[0].mktimeRate;
  body += "\nTarget: a day of recording with TZ unset at least " + Ratio(kTargetSpeedUp) +
          " mktime's rate, results identical: " + Ratio(speedUp) +
          (speedUp >= kTargetSpeedUp && rows[0].same ? " (met)" : " (MISSED)") +
          ". What remains per call is mostly `getenv(\"TZ\")`, read on every call so that a change of TZ "
          "is seen as mktime sees it. A new hour costs about ten local-time conversions of the C library "
          "(no zone file read), once per hour and zone; dates that change hour on every call are therefore "
          "slower than mktime with a zone set and faster than mktime with TZ unset.\n";
  std::printf("%s", body.c_str());
  bool same = true;
  for (const Row& r : rows) same = same && r.same;
  if (!write.empty() && !jqbench::WriteSection(write, "calendar", body)) {
    std::fprintf(stderr, "cannot write %s\n", write.c_str());
    return 1;
  }
  return same ? 0 : 1;
}
