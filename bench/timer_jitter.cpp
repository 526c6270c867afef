// Media timer on the real clock: lateness of a 40 ms client against its ideal
// schedule (start + k * 40 ms), drift over the run, and the CPU time the
// running timer costs with no client and with one idle client.
//
// usage: bench_timer_jitter [--seconds N] [--runs N] [--idle-runs N] [--write docs/PERFORMANCE.md]
//
// On Windows the ticker arms one-shot multimedia timer events (timeSetEvent,
// 1 ms resolution) for the grid points that are due, and the table goes to its
// own section.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "base/jq_media_timer.h"
#include "base/media_ticker.h"
#include "bench/bench_platform.h"
#include "bench/bench_util.h"

namespace {

constexpr float kIntervalMs = 40.0f;
constexpr u32 kWorkers = 2;  // as the plug-in creates it

using jqbench::ProcessCpuSeconds;

// Share of one core the process used while sleeping for seconds, in percent.
double CpuPercentWhileSleeping(double seconds) {
  double cpu0 = ProcessCpuSeconds();
  double wall0 = jqbench::NowSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return 100.0 * (ProcessCpuSeconds() - cpu0) / (jqbench::NowSeconds() - wall0);
}

// Length of one CPU run. Under wine the process CPU time advances in 10 ms
// ticks, so the Windows runs are longer to resolve a tenth of a percent.
#if defined(_WIN32)
constexpr double kCpuRunSeconds = 10.0;
#else
constexpr double kCpuRunSeconds = 1.0;
#endif

double MedianCpuPercent(int runs) {
  std::vector<double> v;
  for (int i = 0; i < runs; ++i) v.push_back(CpuPercentWhileSleeping(kCpuRunSeconds));
  return jqbench::Median(v);
}

struct Recording {
  std::vector<s64> at;   // counter at each call; reserved up front
  std::vector<s64> due;  // the client's due time at each call
  std::atomic<size_t> count{0};
  u32 lateCalls = 0;
};

s32 Record(u32 late, TimerClient* client, void* context) {
  auto* r = static_cast<Recording*>(context);
  s64 now = PlatformPerformanceCounter();
  size_t n = r->count.load(std::memory_order_relaxed);
  if (late != 0) ++r->lateCalls;
  if (n < r->at.size()) {
    r->at[n] = now;
    r->due[n] = client->due;
    r->count.store(n + 1, std::memory_order_release);
  }
  return 1;
}

s32 Idle(u32, TimerClient*, void*) { return 1; }

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size()));
  return sorted[std::min(i, sorted.size() - 1)];
}

struct JitterRun {
  double p50 = 0, p99 = 0, worst = 0, drift = 0;  // microseconds
  size_t calls = 0;
  size_t offGrid = 0;  // calls whose due time left start + k * period
  u32 lateCalls = 0;
  double cpuPercent = 0;
};

// One client for `seconds`; lateness of call k against start + k * period.
JitterRun MeasureJitter(MediaTimerCore* core, int seconds, size_t expected) {
  Recording rec;
  rec.at.resize(expected + 16);
  rec.due.resize(expected + 16);
  double cpu0 = ProcessCpuSeconds();
  double wall0 = jqbench::NowSeconds();
  {
    JQ_SOFT_BASE::CJQMediaTimer timer(core);
    if (timer.Start(kIntervalMs, &Record, &rec) != 1) return {};
    // Long enough for the last expected call (at start + seconds) plus a margin.
    std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 + 20));
  }
  JitterRun run;
  run.cpuPercent = 100.0 * (ProcessCpuSeconds() - cpu0) / (jqbench::NowSeconds() - wall0);
  run.calls = rec.count.load(std::memory_order_acquire);
  run.lateCalls = rec.lateCalls;
  if (run.calls == 0) return run;

  const s64 periodTicks =
      static_cast<s64>(PlatformPerformanceFrequency() * static_cast<double>(kIntervalMs) / 1000.0);
  const double usPerTick = 1e6 / static_cast<double>(PlatformPerformanceFrequency());
  const s64 start = rec.due[0];
  std::vector<double> lateness;
  for (size_t k = 0; k < run.calls; ++k) {
    s64 ideal = start + static_cast<s64>(k) * periodTicks;
    if (rec.due[k] != ideal) ++run.offGrid;
    lateness.push_back(static_cast<double>(rec.at[k] - ideal) * usPerTick);
  }
  // Drift: median lateness over the last tenth of the run minus over the first tenth.
  size_t tenth = std::max<size_t>(1, run.calls / 10);
  run.drift = jqbench::Median(std::vector<double>(lateness.end() - tenth, lateness.end())) -
              jqbench::Median(std::vector<double>(lateness.begin(), lateness.begin() + tenth));
  std::sort(lateness.begin(), lateness.end());
  run.p50 = Percentile(lateness, 0.50);
  run.p99 = Percentile(lateness, 0.99);
  run.worst = lateness.back();
  return run;
}

template <typename F>
double MedianOf(const std::vector<JitterRun>& runs, F field) {
  std::vector<double> v;
  for (const JitterRun& r : runs) v.push_back(static_cast<double>(field(r)));
  return jqbench::Median(v);
}

const char* Verdict(bool ok) { return ok ? "(met)" : "(MISSED)"; }

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  int runs = 3;
  int idleRuns = 5;
  std::string writePath;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--idle-runs")) idleRuns = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--write")) writePath = argv[i + 1];
  }

  const double baseline = MedianCpuPercent(1);
  MediaTimerCore* core = MediaTimerCore::Create(kWorkers, 1);
  if (core == nullptr) {
    std::fprintf(stderr, "cannot create the media timer\n");
    return 1;
  }
  const double idleNoClient = MedianCpuPercent(idleRuns);
  double idleOneClient = 0;
  {
    JQ_SOFT_BASE::CJQMediaTimer idle(core);
    if (idle.Start(kIntervalMs, &Idle, nullptr) != 1) return 1;
    idleOneClient = MedianCpuPercent(idleRuns);
  }

  // Calls k = 0 .. seconds / period fall inside a run.
  const size_t expected = static_cast<size_t>(seconds) * 1000 / static_cast<size_t>(kIntervalMs) + 1;
  std::vector<JitterRun> results;
  for (int i = 0; i < runs; ++i) results.push_back(MeasureJitter(core, seconds, expected));
  MediaTimerCore::Destroy(core);

  const double p50 = MedianOf(results, [](const JitterRun& r) { return r.p50; });
  const double p99 = MedianOf(results, [](const JitterRun& r) { return r.p99; });
  const double worst = MedianOf(results, [](const JitterRun& r) { return r.worst; });
  const double drift = MedianOf(results, [](const JitterRun& r) { return r.drift; });
  const double runCpu = MedianOf(results, [](const JitterRun& r) { return r.cpuPercent; });
  size_t minCalls = expected, offGrid = 0;
  u32 lateCalls = 0;
  for (const JitterRun& r : results) {
    minCalls = std::min(minCalls, r.calls);
    offGrid += r.offGrid;
    lateCalls += r.lateCalls;
  }

  const bool jitterOk = p99 < 1500.0;
  const bool driftOk = minCalls == expected && offGrid == 0 && std::abs(drift) < 1000.0;
  const bool idleOk = idleNoClient < 1.0 && idleOneClient < 1.0;

  char line[512];
#if defined(_WIN32)
  const std::string section = "win32-timer";
  std::string table =
      "Media timer, 32-bit Windows build (`bench_timer_jitter.exe`), measured under wine 8 on this Linux "
      "machine (" +
      std::to_string(jqbench::ProcessorCount()) + " processors): one " +
      std::to_string(static_cast<int>(kIntervalMs)) + " ms client for " + std::to_string(seconds) +
      " s on the real clock, " + std::to_string(kWorkers) +
      " workers, the ticker on one-shot multimedia timer events (timeSetEvent, 1 ms resolution) armed "
      "for each grid point a client is due at, so that nothing runs between due times; medians of " +
      std::to_string(runs) +
      " runs. Lateness = call time (QueryPerformanceCounter) - (start + k x period). CPU = process CPU time "
      "(GetProcessTimes, which under wine advances in 10 ms ticks; wine's own server process is not "
      "included) / wall time while the main thread sleeps, median of " +
      std::to_string(idleRuns) + " 10-s runs.\n\n| measure | value | target |\n|---|---|---|\n";
#else
  const std::string section = "timer";
  std::string table =
      "Media timer (`bench_timer_jitter`): one " + std::to_string(static_cast<int>(kIntervalMs)) +
      " ms client for " + std::to_string(seconds) + " s on the real clock, " + std::to_string(kWorkers) +
      " workers, the ticker sleeping to each due time on its 1 ms grid; medians of " + std::to_string(runs) +
      " runs. Lateness = call time - (start + k x period). CPU = process CPU time / wall time while the "
      "main thread sleeps, median of " +
      std::to_string(idleRuns) + " 1-s runs.\n\n| measure | value | target |\n|---|---|---|\n";
#endif
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    table += line;
  };
  add("| lateness p50 | %.0f us | |\n", p50);
  add("| lateness p99 | %.0f us | < 1500 us %s |\n", p99, Verdict(jitterOk));
  add("| lateness max | %.0f us | |\n", worst);
  add("| drift, last tenth - first tenth | %.0f us | none %s |\n", drift, Verdict(driftOk));
  add("| calls per run (fewest) | %zu of %zu | |\n", minCalls, expected);
  add("| due times off the grid, all runs | %zu | 0 |\n", offGrid);
  add("| calls with late = 1, all runs | %u | |\n", lateCalls);
  add("| CPU, no timer | %.2f %% of one core | |\n", baseline);
  add("| CPU, timer without clients | %.2f %% of one core | < 1 %% %s |\n", idleNoClient,
      Verdict(idleNoClient < 1.0));
  add("| CPU, one idle 40 ms client | %.2f %% of one core | < 1 %% %s |\n", idleOneClient,
      Verdict(idleOneClient < 1.0));
  add("| CPU, during a lateness run | %.2f %% of one core | |\n", runCpu);
  std::fputs(table.c_str(), stdout);

  if (!writePath.empty() && !jqbench::WriteSection(writePath, section, table)) {
    std::fprintf(stderr, "cannot write %s\n", writePath.c_str());
    return 1;
  }
  if (!(jitterOk && driftOk && idleOk)) std::fprintf(stderr, "timer targets missed (see table)\n");
  return 0;
}
