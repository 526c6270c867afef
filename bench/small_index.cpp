// Latency of indexing a small recording: a 60 s ZRAV sample (1500 video and 1500
// audio frames, about 1.1 MiB, the `jqfs demo` recording) from StartIndex to
// OnIndexResult through the loaded module, each run on a new instance as a host
// opens a file, the file warm in the page cache. Taken with TZ as the environment
// has it and with TZ=UTC0, whose local-time conversion is the cheapest the C
// library has: the difference is what the calendar conversion costs. The same
// file through SP_OpenFileIndex (open to the end-of-index call) shows the
// library's part.
//
// usage: bench_small_index [--module PATH] [--runs N] [--write docs/PERFORMANCE.md]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_util.h"
#include "streamparser/core/sp_api.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/zrav_writer.h"

namespace {

constexpr double kTargetMs = 3.0;

struct IndexEnd {
  std::mutex mutex;
  std::condition_variable done;
  bool ended = false;
};

s32 JQ_STDCALL OnIndex(void*, SP_FRAME_INFO* frame, SP_INDEX_INFO* index, s32, void* user) {
  if (frame != nullptr && index != nullptr) return 0;
  auto* end = static_cast<IndexEnd*>(user);
  std::lock_guard<std::mutex> lock(end->mutex);
  end->ended = true;
  end->done.notify_all();
  return 0;
}

double LibraryMs(const std::string& path) {
  IndexEnd end;
  const double t0 = jqbench::NowSeconds();
  const s32 h = SP_OpenFileIndex(path.c_str(), OnIndex, &end);
  if (h == 0) return -1;
  {
    std::unique_lock<std::mutex> lock(end.mutex);
    end.done.wait(lock, [&] { return end.ended; });
  }
  const double t = jqbench::NowSeconds() - t0;
  SP_Close(h);
  return t * 1e3;
}

// A new instance, StartIndex to OnIndexResult(1, ...); -1 on failure.
double PluginMs(jqtest::PluginModule* module, const std::string& path) {
  const double t = jqbench::PluginIndexSeconds(module, path, std::chrono::seconds(30));
  return t < 0 ? -1 : t * 1e3;
}

void SetTimeZone(const char* tz) {
  if (tz == nullptr) {
    unsetenv("TZ");
  } else {
    setenv("TZ", tz, 1);
  }
  tzset();
}

}  // namespace

int main(int argc, char** argv) {
  std::string modulePath = jqbench::DefaultModulePath();
  std::string writePath;
  int runs = 31;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--module")) modulePath = argv[i + 1];
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--write")) writePath = argv[i + 1];
  }

  jqtest::PluginModule module;
  if (!module.Load(modulePath) || module.Startup() != 0) {
    std::fprintf(stderr, "cannot load %s: %s\n", modulePath.c_str(), module.Error().c_str());
    return 1;
  }
  jqtest::TempDir dir;
  jqtest::ZravStreamBuilder builder(jqtest::ZravSampleOptions());
  builder.AppendVideo(1500);
  const u64 bytes = builder.TotalBytes();
  const std::string path = dir.Write("small.zrav", builder.Take());
  if (path.empty()) {
    std::fprintf(stderr, "cannot write the recording\n");
    return 1;
  }

  const char* envTz = std::getenv("TZ");
  const std::string userTz = envTz != nullptr ? envTz : "";
  const bool tzSet = envTz != nullptr;
  // One untimed round first: the module's lazily built tables and the page cache.
  PluginMs(&module, path);
  LibraryMs(path);
  // Interleaved: user's TZ, UTC, library.
  std::vector<double> user, utc, library;
  bool ok = true;
  for (int i = 0; i < runs; ++i) {
    SetTimeZone(tzSet ? userTz.c_str() : nullptr);
    user.push_back(PluginMs(&module, path));
    SetTimeZone("UTC0");
    utc.push_back(PluginMs(&module, path));
    library.push_back(LibraryMs(path));
    ok = ok && user.back() > 0 && utc.back() > 0 && library.back() > 0;
  }
  SetTimeZone(tzSet ? userTz.c_str() : nullptr);
  module.Cleanup();
  if (!ok) {
    std::fprintf(stderr, "an index run failed\n");
    return 1;
  }

  const double mUser = jqbench::Median(user);
  const double mUtc = jqbench::Median(utc);
  const double mLib = jqbench::Median(library);
  char line[512];
  std::snprintf(
      line, sizeof line,
      "Small-file indexing (`bench_small_index`): a 60 s ZRAV sample (1500 video + 1500 audio frames, "
      "%.2f MiB), StartIndex to OnIndexResult on a new instance each run, page cache warm, medians of "
      "%d interleaved runs.\n\n",
      static_cast<double>(bytes) / 1048576.0, runs);
  std::string table = line;
  table += "| measure | median | target |\n|---|---|---|\n";
  std::snprintf(line, sizeof line, "| plug-in, TZ %s | %.2f ms | < %.0f ms (%s) |\n",
                tzSet ? ("= " + userTz).c_str() : "unset (as users have it)", mUser, kTargetMs,
                mUser < kTargetMs ? "met" : "MISSED");
  table += line;
  std::snprintf(line, sizeof line, "| plug-in, TZ=UTC0 | %.2f ms | |\n", mUtc);
  table += line;
  std::snprintf(line, sizeof line, "| of which the calendar conversion (difference) | %.2f ms | |\n",
                mUser - mUtc);
  table += line;
  std::snprintf(line, sizeof line, "| `SP_OpenFileIndex` alone | %.2f ms | |\n", mLib);
  table += line;
  std::fputs(table.c_str(), stdout);
  if (!writePath.empty() && !jqbench::WriteSection(writePath, "small-index", table)) {
    std::fprintf(stderr, "cannot write %s\n", writePath.c_str());
    return 1;
  }
  return 0;
}
