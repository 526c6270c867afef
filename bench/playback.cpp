// Playback through the loaded module on the real media timer, from a 25 fps
// ZRAV recording loaded with its saved index:
// - pacing: one instance plays for a fixed window at speeds 1 to 16, forward
//   from the start and backward from the end; the video frames the sink took
//   in the window against window x 25 x speed, and the interval between
//   consecutive frames against the ideal 40 ms / speed;
// - CPU: one instance and 32 instances at speed 1, and the started module
//   without a client, interleaved with a reference measured in the same run:
//   one thread that sleeps to each 40 ms due time (clock_nanosleep), reads the
//   frames due then and hands them to a sink like the host's.
//
// usage: bench_playback [--module PATH] [--seconds N] [--runs N] [--instances N] [--dir DIR] [--write
// docs/PERFORMANCE.md]
//
// The recording goes to a fresh temporary directory, or to DIR (removed after).
// On Windows the media timer is the multimedia timer, the table goes to its own
// section, and the reference (clock_nanosleep and pread) is left out.
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_platform.h"
#include "bench/bench_util.h"
#include "tests/support/local_datetime.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/zrav_writer.h"

namespace {

constexpr u32 kFps = 25;
constexpr double kIdealMsAtSpeed1 = 1000.0 / kFps;

using jqbench::ProcessCpuSeconds;

// Nearest-rank percentile of sorted values.
double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size()));
  return sorted[std::min(i, sorted.size() - 1)];
}

// Reads the file once so that the timed run does not wait for the disk.
void WarmPageCache(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
  }
}

struct Scenario {
  int instances;
  float speed;
  bool backward;
};

struct Result {
  bool ok = false;
  double idealMs = 0;
  size_t counted = 0;                         // video frames taken in the window, fewest over instances
  size_t expected = 0;                        // window x 25 x speed
  double p50 = 0, p99 = 0, deviationP99 = 0;  // interval and |interval - ideal|, ms, pooled
  double cpuPercent = 0;                      // all instances together, of one core
};

double ProcessCpuPercent(double cpu0, double wall0) {
  return 100.0 * (ProcessCpuSeconds() - cpu0) / (jqbench::NowSeconds() - wall0);
}

// Plays on s.instances instances at once for windowSeconds, each loaded with the saved index.
Result Play(jqtest::PluginModule& module, const std::string& path, const std::vector<u8>& savedIndex,
            const Scenario& s, int windowSeconds) {
  Result r;
  r.idealMs = kIdealMsAtSpeed1 / s.speed;
  r.expected = static_cast<size_t>(std::lround(windowSeconds * kFps * s.speed));

  std::vector<std::unique_ptr<jqtest::HostInstance>> instances;
  std::vector<std::unique_ptr<jqtest::RecordingSink>> sinks;
  for (int i = 0; i < s.instances; ++i) {
    auto instance = std::make_unique<jqtest::HostInstance>(&module);
    if (!instance->ok()) return r;
    jqtest::FileSourceRef& source = instance->Source();
    source.SetFileName(path.c_str());
    if (source.SetIndex(savedIndex.data(), static_cast<u32>(savedIndex.size())) != 1) return r;
    if (source.StartIndex() != 1) return r;
    jqtest::SourceStreamRef& stream = instance->Stream();
    stream.SetSpeed(s.speed);
    if (s.backward) {
      u32 start = 0, end = 0;
      if (source.GetTimeRange(&start, &end) != 1) return r;
      JQ_DATETIME last = jqtest::DateTimeFromSeconds(end);
      stream.SetDirection(1);
      if (stream.Seek(&last) != 0) return r;
    }
    instances.push_back(std::move(instance));
    sinks.push_back(std::make_unique<jqtest::RecordingSink>(false));
  }
  WarmPageCache(path);

  const double cpu0 = ProcessCpuSeconds();
  const double wall0 = jqbench::NowSeconds();
  for (int i = 0; i < s.instances; ++i) {
    if (instances[i]->Stream().Start(sinks[i]->Interface(), static_cast<u32>(i)) != 0) return r;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(windowSeconds * 1000 + 100));
  r.cpuPercent = ProcessCpuPercent(cpu0, wall0);
  for (auto& instance : instances) instance->Stream().Stop();
  for (auto& instance : instances) instance->Destroy();

  std::vector<double> intervals, deviations;
  r.counted = SIZE_MAX;
  for (auto& sink : sinks) {
    std::vector<std::chrono::steady_clock::time_point> video;
    for (const jqtest::DeliveredFrame& f : sink->Frames()) {
      if (f.info.frameType == 1 && f.answer != 1) video.push_back(f.at);
    }
    if (video.size() < 2) return r;
    const auto window = std::chrono::seconds(windowSeconds);
    size_t counted = 0;
    for (size_t k = 0; k < video.size() && video[k] - video.front() < window; ++k) counted = k + 1;
    r.counted = std::min(r.counted, counted);
    for (size_t k = 1; k < counted; ++k) {
      const double ms = std::chrono::duration<double, std::milli>(video[k] - video[k - 1]).count();
      intervals.push_back(ms);
      deviations.push_back(std::abs(ms - r.idealMs));
    }
  }
  std::sort(intervals.begin(), intervals.end());
  std::sort(deviations.begin(), deviations.end());
  r.p50 = Percentile(intervals, 0.50);
  r.p99 = Percentile(intervals, 0.99);
  r.deviationP99 = Percentile(deviations, 0.99);
  r.ok = true;
  return r;
}

#if !defined(_WIN32)
// The reference: what one playing instance needs at least. A thread sleeps to
// each absolute 40 ms due time, reads the frames due then (one picture and
// the audio after it) with pread, and records them as the host's sink does.
double ReferenceCpuPercent(const std::string& path, const std::vector<u64>& offsets, u64 fileSize,
                           int windowSeconds) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  WarmPageCache(path);
  std::vector<u8> buffer(1 << 20);
  struct Taken {
    u64 offset;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex sinkLock;
  std::vector<Taken> taken;
  const double cpu0 = ProcessCpuSeconds();
  const double wall0 = jqbench::NowSeconds();
  std::thread player([&] {
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    const size_t ticks = static_cast<size_t>(windowSeconds) * kFps;
    for (size_t tick = 0, k = 0; tick < ticks && k < offsets.size(); ++tick) {
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
      for (size_t n = 0; n < 2 && k < offsets.size(); ++n, ++k) {  // the picture and its audio
        const u64 end = k + 1 < offsets.size() ? offsets[k + 1] : fileSize;
        const size_t length = std::min<size_t>(buffer.size(), end - offsets[k]);
        if (pread(fd, buffer.data(), length, static_cast<off_t>(offsets[k])) < 0) break;
        std::lock_guard<std::mutex> guard(sinkLock);
        taken.push_back({offsets[k], std::chrono::steady_clock::now()});
      }
      due.tv_nsec += static_cast<long>(kIdealMsAtSpeed1 * 1e6);
      if (due.tv_nsec >= 1000000000L) {
        due.tv_nsec -= 1000000000L;
        ++due.tv_sec;
      }
    }
  });
  player.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double cpu = ProcessCpuPercent(cpu0, wall0);
  close(fd);
  return cpu;
}
#endif

double IdleCpuPercent(double seconds) {
  const double cpu0 = ProcessCpuSeconds();
  const double wall0 = jqbench::NowSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return ProcessCpuPercent(cpu0, wall0);
}

const char* Verdict(bool ok) { return ok ? "met" : "MISSED"; }

#if defined(_WIN32)
constexpr const char* kSection = "win32-playback";
#else
constexpr const char* kSection = "playback";
#endif

// Runs of each pacing row: the Windows timer under wine is noisier, so its rows are medians.
#if defined(_WIN32)
constexpr int kPacingRuns = 3;
#else
constexpr int kPacingRuns = 1;
#endif

// Each figure of the pacing runs, the median over them.
Result MedianResult(const std::vector<Result>& runs) {
  Result r = runs.front();
  std::vector<double> counted, p50, p99, deviation;
  for (const Result& x : runs) {
    counted.push_back(static_cast<double>(x.counted));
    p50.push_back(x.p50);
    p99.push_back(x.p99);
    deviation.push_back(x.deviationP99);
  }
  r.counted = static_cast<size_t>(std::lround(jqbench::Median(counted)));
  r.p50 = jqbench::Median(p50);
  r.p99 = jqbench::Median(p99);
  r.deviationP99 = jqbench::Median(deviation);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string modulePath = jqbench::DefaultModulePath();
  int window = 10;
  int runs = 3;
  int manyInstances = 32;
  std::string writePath, dataDir;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--module")) modulePath = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) window = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--instances")) manyInstances = std::max(2, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--write")) writePath = argv[i + 1];
    if (!std::strcmp(argv[i], "--dir")) dataDir = argv[i + 1];
  }

  jqtest::PluginModule module;
  if (!module.Load(modulePath)) {
    std::fprintf(stderr, "%s\n", module.Error().c_str());
    return 1;
  }
  if (module.Startup() != 0) {
    std::fprintf(stderr, "JQFS_Startup failed\n");
    return 1;
  }

  // The recording and its index, made once: long enough for the window at
  // speed 16 in either direction, plus a margin.
  constexpr float kTopSpeed = 16.0f;
  const u32 recordingSeconds = static_cast<u32>(window * kTopSpeed) + 20;
  jqtest::TempDir dir;
  jqtest::ZravStreamBuilder builder(jqtest::ZravSampleOptions());
  builder.AppendVideo(recordingSeconds * kFps);
  const std::vector<u64> offsets = builder.FrameOffsets();
  const std::vector<u8> bytes = builder.Take();
  std::string path;
  if (dataDir.empty()) {
    path = dir.Write("playback.zrav", bytes);
  } else {
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    path = dataDir + "/playback.zrav";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) path.clear();
  }
  struct RemoveAfter {
    const std::string& dir;
    const std::string& file;
    ~RemoveAfter() {
      std::error_code ec;
      if (!dir.empty() && !file.empty()) std::filesystem::remove(file, ec);
    }
  } removeAfter{dataDir, path};
  std::vector<u8> saved;
  {
    jqtest::HostInstance indexer(&module);
    jqtest::RecordingListener listener;
    indexer.Source().SetListener(listener.Interface());
    indexer.Source().SetFileName(path.c_str());
    if (path.empty() || indexer.Source().StartIndex() != 1 ||
        !listener.WaitIndexResult(std::chrono::minutes(5)) || listener.IndexResults()[0].ok != 1) {
      std::fprintf(stderr, "cannot index the recording\n");
      module.Cleanup();
      return 1;
    }
    saved = indexer.Source().SavedIndex();
  }

  // Pacing, one instance per speed and direction.
  const float speeds[] = {1, 2, 4, 8, 16};
#if defined(_WIN32)
  std::string table =
      "Playback, 32-bit Windows build (`bench_playback.exe` loading `JQ_FileSource.dll` with "
      "LoadLibraryA and GetProcAddress, the interfaces called through the raw vtable as "
      "thiscall), measured under wine 8 on this Linux machine (" +
      std::to_string(jqbench::ProcessorCount()) + " processors): a " + std::to_string(recordingSeconds) +
      " s recording of 25 fps video with 40 ms audio blocks, played through the loaded "
      "module on the Win32 multimedia timer (timeSetEvent, 1 ms; 2 workers), each instance "
      "loaded with the saved index. Each pacing row gives the medians of " +
      std::to_string(kPacingRuns) + " runs. Pacing: one instance plays for " +
#else
  std::string table = "Playback (`bench_playback`): a " + std::to_string(recordingSeconds) +
                      " s recording of 25 fps video with 40 ms audio blocks, played through the loaded "
                      "module on the real media timer (2 workers), each instance loaded with the saved "
                      "index. Pacing: one instance plays for " +
#endif
      std::to_string(window) +
      " s, forward from the start or backward from the end; frames = video frames the "
      "sink took within the window (target: window x 25 x speed, within one); interval = "
      "time between consecutive video frames (target up to speed 4: p99 of |interval - "
      "ideal| within 1.5 ms).\n\n"
      "| speed | direction | frames (target) | interval p50 | p99 | p99 of deviation | "
      "verdict |\n|---|---|---|---|---|---|---|\n";
  char line[512];
  bool pacingOk = true;
  for (float speed : speeds) {
    for (bool backward : {false, true}) {
      std::vector<Result> played;
      for (int k = 0; k < kPacingRuns; ++k) {
        played.push_back(Play(module, path, saved, {1, speed, backward}, window));
        if (!played.back().ok) {
          std::fprintf(stderr, "playback failed at speed %.0f\n", speed);
          module.Cleanup();
          return 1;
        }
      }
      const Result r = MedianResult(played);
      const bool countOk = r.counted + 1 >= r.expected && r.counted <= r.expected + 1;
      const bool jitterOk = speed > 4 || r.deviationP99 <= 1.5;
      pacingOk = pacingOk && countOk && jitterOk;
      std::snprintf(line, sizeof line, "| %.0f | %s | %zu (%zu) | %.2f ms | %.2f ms | %.2f ms | %s |\n",
                    speed, backward ? "backward" : "forward", r.counted, r.expected, r.p50, r.p99,
                    r.deviationP99, Verdict(countOk && jitterOk));
      table += line;
    }
  }

  // CPU, interleaved with the reference: medians of `runs` rounds.
  std::vector<double> idle, reference, one, many;
  for (int run = 0; run < runs; ++run) {
    idle.push_back(IdleCpuPercent(2.0));
#if !defined(_WIN32)
    reference.push_back(ReferenceCpuPercent(path, offsets, bytes.size(), window));
#endif
    one.push_back(Play(module, path, saved, {1, 1.0f, false}, window).cpuPercent);
    many.push_back(Play(module, path, saved, {manyInstances, 1.0f, false}, window).cpuPercent);
  }
  module.Cleanup();
  const double idleCpu = jqbench::Median(idle), refCpu = jqbench::Median(reference);
  const double oneCpu = jqbench::Median(one), manyCpu = jqbench::Median(many);
#if defined(_WIN32)
  table +=
      "\nCPU = process CPU time (GetProcessTimes, all threads; under wine it advances in 10 ms ticks, "
      "and wine's server process is not included) / wall time over the window, medians of " +
      std::to_string(runs) +
      " interleaved rounds. The reference of the Linux table (a thread sleeping to each due time with "
      "clock_nanosleep and reading with pread) has no like form here and is left out.\n\n"
      "| case | CPU, of one core | target |\n|---|---|---|\n";
#else
  table += "\nCPU = process CPU time / wall time over the window, medians of " + std::to_string(runs) +
           " interleaved rounds; reference = one thread sleeping (clock_nanosleep) to each 40 ms due time, "
           "reading the frames due with pread and recording them like the host's sink.\n\n"
           "| case | CPU, of one core | target |\n|---|---|---|\n";
#endif
  std::snprintf(line, sizeof line, "| started module, no client | %.3f %% | 0 (%s) |\n", idleCpu,
                Verdict(idleCpu < 0.01));
  table += line;
#if defined(_WIN32)
  (void)refCpu;
  std::snprintf(line, sizeof line, "| 1 instance at speed 1 | %.3f %% | < 0.3 %% (%s) |\n", oneCpu,
                Verdict(oneCpu < 0.3));
#else
  std::snprintf(line, sizeof line, "| reference, one stream at speed 1 | %.3f %% | |\n", refCpu);
  table += line;
  std::snprintf(line, sizeof line,
                "| 1 instance at speed 1 | %.3f %% (%.1f x the reference) | < 0.3 %% (%s) |\n", oneCpu,
                refCpu > 0 ? oneCpu / refCpu : 0.0, Verdict(oneCpu < 0.3));
#endif
  table += line;
  std::snprintf(line, sizeof line, "| %d instances at speed 1, together | %.3f %% | < 3 %% (%s) |\n",
                manyInstances, manyCpu, Verdict(manyCpu < 3.0));
  table += line;
  std::fputs(table.c_str(), stdout);
  if (!writePath.empty() && !jqbench::WriteSection(writePath, kSection, table)) {
    std::fprintf(stderr, "cannot write %s\n", writePath.c_str());
    return 1;
  }
  if (!pacingOk) std::fprintf(stderr, "pacing targets missed (see table)\n");
  return 0;
}
