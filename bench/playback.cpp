// Playback through the loaded module on the real media timer: a 25 fps ZRAV
// recording played end to end by one instance at speed 1 and at speed 4, and
// by many instances at once. Reports the video frames delivered per second,
// the interval between consecutive video frames against the ideal
// 40 ms / speed, the drift of the last frame against the ideal schedule, and
// the process CPU time per playing instance.
//
// usage: bench_playback [--module PATH] [--seconds N] [--instances N] [--write docs/PERFORMANCE.md]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/zrav_writer.h"

namespace {

constexpr u32 kFps = 25;
constexpr double kIdealMsAtSpeed1 = 1000.0 / kFps;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Nearest-rank percentile of sorted values.
double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size()));
  return sorted[std::min(i, sorted.size() - 1)];
}

// The module beside this program in the build tree, unless told otherwise.
std::string DefaultModulePath() {
#ifdef JQ_MODULE_PATH
  return JQ_MODULE_PATH;
#else
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libJQ_FileSource.so";
  return (self.parent_path().parent_path() / "plugin" / "libJQ_FileSource.so").string();
#endif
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
};

struct Result {
  bool ok = false;
  int instances = 0;
  float speed = 1;
  double idealMs = 0;
  double framesPerSecond = 0;          // video, median over instances
  double p50 = 0, p99 = 0, worst = 0;  // video interval, ms, all instances pooled
  double drift = 0;                    // ms, median over instances
  size_t videoFrames = 0;              // per instance, fewest
  double cpuPercent = 0;               // of one core, per instance
  double cpuPerFrameUs = 0;            // per delivered frame, all kinds
};

// Plays the recording on `instances` instances at once, each loaded with the
// saved index, and measures what their sinks received.
Result Play(jqtest::PluginModule& module, const std::string& path, const std::vector<u8>& savedIndex,
            const Scenario& s, double recordingSeconds) {
  Result r;
  r.instances = s.instances;
  r.speed = s.speed;
  r.idealMs = kIdealMsAtSpeed1 / s.speed;

  std::vector<std::unique_ptr<jqtest::HostInstance>> instances;
  std::vector<std::unique_ptr<jqtest::RecordingSink>> sinks;
  for (int i = 0; i < s.instances; ++i) {
    auto instance = std::make_unique<jqtest::HostInstance>(&module);
    if (!instance->ok()) return r;
    jqtest::FileSourceRef& source = instance->Source();
    source.SetFileName(path.c_str());
    if (source.SetIndex(savedIndex.data(), static_cast<u32>(savedIndex.size())) != 1) return r;
    if (source.StartIndex() != 1) return r;
    instance->Stream().SetSpeed(s.speed);
    instances.push_back(std::move(instance));
    sinks.push_back(std::make_unique<jqtest::RecordingSink>(false));
  }
  WarmPageCache(path);

  const double cpu0 = ProcessCpuSeconds();
  const double wall0 = jqbench::NowSeconds();
  for (int i = 0; i < s.instances; ++i) {
    if (instances[i]->Stream().Start(sinks[i]->Interface(), static_cast<u32>(i)) != 0) return r;
  }
  const auto guard = std::chrono::milliseconds(static_cast<long>(recordingSeconds / s.speed * 2000) + 30000);
  for (auto& sink : sinks) {
    if (!sink->WaitEndOfStream(guard)) return r;
  }
  const double wall = jqbench::NowSeconds() - wall0;
  const double cpu = ProcessCpuSeconds() - cpu0;
  for (auto& instance : instances) instance->Destroy();

  std::vector<double> intervals, rates, drifts;
  size_t delivered = 0;
  r.videoFrames = SIZE_MAX;
  for (auto& sink : sinks) {
    std::vector<jqtest::DeliveredFrame> frames = sink->Frames();
    delivered += frames.size();
    std::vector<std::chrono::steady_clock::time_point> video;
    for (const jqtest::DeliveredFrame& f : frames) {
      if (f.info.frameType == 1 && f.answer != 1) video.push_back(f.at);
    }
    r.videoFrames = std::min(r.videoFrames, video.size());
    if (video.size() < 2) return r;
    for (size_t k = 1; k < video.size(); ++k) {
      intervals.push_back(std::chrono::duration<double, std::milli>(video[k] - video[k - 1]).count());
    }
    const double span = std::chrono::duration<double, std::milli>(video.back() - video.front()).count();
    rates.push_back(1000.0 * static_cast<double>(video.size() - 1) / span);
    drifts.push_back(span - static_cast<double>(video.size() - 1) * r.idealMs);
  }
  std::sort(intervals.begin(), intervals.end());
  r.p50 = Percentile(intervals, 0.50);
  r.p99 = Percentile(intervals, 0.99);
  r.worst = intervals.back();
  r.framesPerSecond = jqbench::Median(rates);
  r.drift = jqbench::Median(drifts);
  r.cpuPercent = 100.0 * cpu / wall / s.instances;
  r.cpuPerFrameUs = delivered > 0 ? 1e6 * cpu / static_cast<double>(delivered) : 0;
  r.ok = true;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string modulePath = DefaultModulePath();
  int seconds = 20;
  int manyInstances = 32;
  std::string writePath;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--module")) modulePath = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--instances")) manyInstances = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--write")) writePath = argv[i + 1];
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

  // The recording and its index, made once.
  jqtest::TempDir dir;
  jqtest::ZravStreamBuilder builder(jqtest::ZravSampleOptions());
  builder.AppendVideo(static_cast<u32>(seconds) * kFps);
  const std::string path = dir.Write("playback.zrav", builder.Take());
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

  const Scenario scenarios[] = {
      {1, 1.0f},
      {1, 4.0f},
      {manyInstances, 1.0f},
  };
  std::vector<Result> results;
  for (const Scenario& s : scenarios) {
    results.push_back(Play(module, path, saved, s, seconds));
    if (!results.back().ok) {
      std::fprintf(stderr, "playback failed: %d instance(s) at speed %.0f\n", s.instances, s.speed);
      module.Cleanup();
      return 1;
    }
  }
  module.Cleanup();

  char line[512];
  std::string table = "Playback (`bench_playback`): a " + std::to_string(seconds) +
                      " s recording of 25 fps video with 40 ms audio blocks, played end to end through the "
                      "loaded module on the real media timer (2 workers, 1 ms ticks), each instance "
                      "loaded with the saved index. Interval = time between consecutive video frames at "
                      "the sink (ideal 40 ms / speed), all instances pooled; frames/s and drift (last frame "
                      "against start + (n - 1) x ideal) are medians over instances; CPU = process CPU "
                      "time / wall time / instances.\n\n"
                      "| instances | speed | video frames/s (ideal) | interval p50 | p99 | max | drift | "
                      "CPU per instance | CPU per frame |\n"
                      "|---|---|---|---|---|---|---|---|---|\n";
  for (const Result& r : results) {
    std::snprintf(line, sizeof line,
                  "| %d | %.0f | %.2f (%.0f) | %.2f ms | %.2f ms | %.2f ms | %.1f ms | %.2f %% of one core | "
                  "%.1f us |\n",
                  r.instances, r.speed, r.framesPerSecond, kFps * r.speed, r.p50, r.p99, r.worst, r.drift,
                  r.cpuPercent, r.cpuPerFrameUs);
    table += line;
  }
  // The 1 ms ticker costs the same for one instance or many; what each further
  // instance adds shows in the difference of the two speed-1 runs.
  const Result& one = results[0];
  const Result& many = results[2];
  if (many.instances > 1) {
    const double marginal =
        (many.cpuPercent * many.instances - one.cpuPercent) / static_cast<double>(many.instances - 1);
    std::snprintf(line, sizeof line,
                  "\nCPU added by each instance beyond the first at speed 1: %.2f %% of one core.\n",
                  marginal);
    table += line;
  }
  std::fputs(table.c_str(), stdout);
  if (!writePath.empty() && !jqbench::WriteSection(writePath, "playback", table)) {
    std::fprintf(stderr, "cannot write %s\n", writePath.c_str());
    return 1;
  }
  return 0;
}
