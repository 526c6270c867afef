// Helpers of the benchmarks that load the shared module as a host does.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/jq_types.h"
#include "base/sp_file.h"
#include "bench/bench_index.h"
#include "bench/bench_util.h"
#include "streamparser/core/sp_api.h"
#include "tests/support/test_host.h"

namespace jqbench {

// The module built with the benchmarks (its path comes from the build), else the
// one in the build tree beside this program's folder.
inline std::string DefaultModulePath() {
#ifdef JQ_MODULE_PATH
  return JQ_MODULE_PATH;
#else
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libJQ_FileSource.so";
  return (self.parent_path().parent_path() / "plugin" / "libJQ_FileSource.so").string();
#endif
}

// Loads and starts the module at path: module, or null (said on stderr) when it cannot
// be loaded, so the plug-in runs are skipped.
inline jqtest::PluginModule* LoadModuleOrSkip(jqtest::PluginModule* module, const std::string& path) {
  if (module->Load(path) && module->Startup() == 0) return module;
  std::fprintf(stderr, "module not loaded (%s): plug-in runs skipped\n", module->Error().c_str());
  return nullptr;
}

// The options of the benchmarks that index a large file made by ffmpeg:
// [--dir DIR] [--mib N] [--runs N] [--module PATH] [--keep 0|1] [--write FILE].
struct LargeFileArgs {
  std::string dir = "build/bench-data";
  std::string modulePath = DefaultModulePath();
  std::string writePath;
  u64 mib = 1000;
  int runs = 5;
  bool keep = false;
};

inline LargeFileArgs ParseLargeFileArgs(int argc, char** argv) {
  LargeFileArgs a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--dir") a.dir = argv[i + 1];
    if (flag == "--mib") a.mib = std::max<u64>(16, std::strtoull(argv[i + 1], nullptr, 10));
    if (flag == "--runs") a.runs = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--module") a.modulePath = argv[i + 1];
    if (flag == "--keep") a.keep = std::atoi(argv[i + 1]) != 0;
    if (flag == "--write") a.writePath = argv[i + 1];
  }
  return a;
}

// A clip of clipSeconds encoded by ffmpeg with encode (its inputs and codec options),
// then the clip repeated without re-encoding to about mib MiB: the file at path, in
// ffmpeg's format.
inline bool MakeRepeatedClip(const std::string& dir, const std::string& path, u64 mib, u32 clipSeconds,
                             const std::string& encode, const std::string& format) {
  const std::string clip = dir + "/" + format + "_clip." + format;
  std::error_code ec;
  if (!std::filesystem::exists(clip, ec) || std::filesystem::file_size(clip, ec) == 0) {
    const std::string make = "ffmpeg -v error -y " + encode + " -t " + std::to_string(clipSeconds) + " -f " +
                             format + " '" + clip + "'";
    if (std::system(make.c_str()) != 0) return false;
  }
  const u64 clipBytes = std::filesystem::file_size(clip, ec);
  if (ec || clipBytes == 0) return false;
  const u64 loops = std::max<u64>(1, (mib << 20) / clipBytes);
  const std::string repeat = "ffmpeg -v error -y -stream_loop " + std::to_string(loops - 1) + " -i '" + clip +
                             "' -c copy -f " + format + " '" + path + "'";
  const bool ok = std::system(repeat.c_str()) == 0;
  std::filesystem::remove(clip, ec);
  return ok;
}

// The large file of a benchmark, <dir>/<stem>_<mib>m.<format>, made by make(dir, path,
// mib) unless it is there. Empty when ffmpeg is missing (*skipped) or could not make it.
inline std::string PrepareLargeFile(const LargeFileArgs& args, const std::string& stem,
                                    const std::string& format,
                                    bool (*make)(const std::string&, const std::string&, u64),
                                    bool* skipped) {
  *skipped = std::system("ffmpeg -version >/dev/null 2>&1") != 0;
  if (*skipped) {
    std::fprintf(stderr, "ffmpeg is needed to make the file: skipped\n");
    return {};
  }
  std::error_code ec;
  std::filesystem::create_directories(args.dir, ec);
  const std::string path = args.dir + "/" + stem + "_" + std::to_string(args.mib) + "m." + format;
  if (!std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0) {
    std::printf("writing %s ...\n", path.c_str());
    std::fflush(stdout);
    if (!make(args.dir, path, args.mib)) {
      std::fprintf(stderr, "ffmpeg could not make %s\n", path.c_str());
      return {};
    }
  }
  return path;
}

// StartIndex to OnIndexResult on a new instance, as a host opens a file: the
// seconds, or -1 when indexing failed or gave no result within limit. *entries
// (when given) is the number of index entries the instance then held.
inline double PluginIndexSeconds(jqtest::PluginModule* module, const std::string& path,
                                 std::chrono::seconds limit, u32* entries = nullptr) {
  jqtest::HostInstance instance(module);
  if (!instance.ok()) return -1;
  jqtest::RecordingListener listener;
  instance.Source().SetListener(listener.Interface());
  instance.Source().SetFileName(path.c_str());
  const double t0 = NowSeconds();
  if (instance.Source().StartIndex() != 1) return -1;
  const auto result = listener.WaitIndexResult(limit);
  const double t = NowSeconds() - t0;
  if (entries != nullptr) {
    u32 size = 0;
    *entries = instance.Source().GetIndex(nullptr, &size) == 1 && size >= 40 ? (size - 40) / 120 : 0;
  }
  instance.Source().StopIndex();
  instance.Destroy();
  return result && result->ok == 1 ? t : -1;
}

// The reference and the library-level subject of the indexing benchmarks: a plain
// sequential read of the whole file, and SP_OpenFileIndex to its end-of-index call
// (frames and frames with status 0 counted).
constexpr u32 kReadBlock = 1048576;  // the file parsers' block

struct IndexCount {
  std::mutex mutex;
  std::condition_variable done;
  bool ended = false;
  u64 frames = 0;
  u64 good = 0;
};

inline s32 JQ_STDCALL CountIndexed(void*, SP_FRAME_INFO* frame, SP_INDEX_INFO* index, s32, void* user) {
  auto* run = static_cast<IndexCount*>(user);
  if (frame == nullptr || index == nullptr) {
    std::lock_guard<std::mutex> lock(run->mutex);
    run->ended = true;
    run->done.notify_all();
    return 0;
  }
  ++run->frames;
  if (frame->frameStatus == 0) ++run->good;
  return 0;
}

// Plain sequential read of the whole file in 1 MiB blocks through the library's file class.
inline double SequentialReadSeconds(const std::string& path, u64* bytes) {
  // Page-aligned, as the indexer's own read buffers are: a misaligned destination
  // makes the kernel's copy several times slower and the reference unfair.
  static std::vector<u8> storage(kReadBlock + 4096);
  u8* buffer = storage.data() + (4096 - reinterpret_cast<std::uintptr_t>(storage.data()) % 4096) % 4096;
  CSPFile file;
  if (!file.Open(path.c_str(), 0)) return -1;
  double t0 = jqbench::NowSeconds();
  u64 total = 0;
  for (;;) {
    u32 n = file.Read(buffer, kReadBlock);
    if (n == 0) break;
    total += n;
  }
  double t = jqbench::NowSeconds() - t0;
  *bytes = total;
  return t;
}

inline double FileIndexSeconds(const std::string& path, u64* frames, u64* good) {
  IndexCount run;
  double t0 = jqbench::NowSeconds();
  s32 h = SP_OpenFileIndex(path.c_str(), CountIndexed, &run);
  if (h == 0) return -1;
  {
    std::unique_lock<std::mutex> lock(run.mutex);
    run.done.wait(lock, [&] { return run.ended; });
  }
  double t = jqbench::NowSeconds() - t0;
  SP_Close(h);
  *frames = run.frames;
  *good = run.good;
  return t;
}

// One file measured as the indexing benchmarks measure it, with the medians of runs.
struct IndexingResult {
  std::string label;
  u64 bytes = 0;
  u64 frames = 0;
  u64 good = 0;
  double readGBs = 0;
  double indexGBs = 0;
  double ratio = 0;
  double pluginGBs = 0;
  double pluginRatio = 0;
  bool ok = true;
};

// Each run: warm read, timed plain read, timed SP_OpenFileIndex; warm read,
// timed plain read, timed module index. Every subject is paired with the read
// right before it.
inline IndexingResult MeasureIndexing(const std::string& label, const std::string& path, int runs,
                                      jqtest::PluginModule* module) {
  IndexingResult r;
  r.label = label;
  std::vector<double> reads, indexes, ratios, plugins, pluginRatios;
  for (int i = 0; i < runs; ++i) {
    u64 bytes = 0;
    SequentialReadSeconds(path, &bytes);  // warm the page cache right before the timed pair
    double tr = SequentialReadSeconds(path, &bytes);
    double ti = FileIndexSeconds(path, &r.frames, &r.good);
    r.bytes = bytes;
    if (ti <= 0) r.ok = false;
    reads.push_back(static_cast<double>(bytes) / tr / 1e9);
    indexes.push_back(static_cast<double>(bytes) / ti / 1e9);
    ratios.push_back(tr / ti);
    if (module != nullptr) {
      SequentialReadSeconds(path, &bytes);
      double tr2 = SequentialReadSeconds(path, &bytes);
      double tp = jqbench::PluginIndexSeconds(module, path, std::chrono::minutes(10));
      if (tp <= 0) r.ok = false;
      reads.push_back(static_cast<double>(bytes) / tr2 / 1e9);
      plugins.push_back(static_cast<double>(bytes) / tp / 1e9);
      pluginRatios.push_back(tr2 / tp);
    }
  }
  r.readGBs = jqbench::Median(reads);
  r.indexGBs = jqbench::Median(indexes);
  r.ratio = jqbench::Median(ratios);
  r.pluginGBs = jqbench::Median(plugins);
  r.pluginRatio = jqbench::Median(pluginRatios);
  return r;
}

// A container file against plain reading and ffprobe's demux-only mode: medians of the rounds.
struct ContainerIndexResult {
  std::string label;
  u64 bytes = 0;
  u64 frames = 0;
  u64 packets = 0;
  double readMBs = 0, indexMBs = 0, pluginMBs = 0, ffprobeMBs = 0;
  double readRatio = 0, pluginReadRatio = 0, ffprobeRatio = 0, pluginFfprobeRatio = 0;
  bool ok = true;
};

// Each round: a warm read, then the timed read, SP_OpenFileIndex, the module and ffprobe.
inline ContainerIndexResult MeasureAgainstFfprobe(const std::string& label, const std::string& path, int runs,
                                                  jqtest::PluginModule* module, bool haveFfprobe) {
  ContainerIndexResult r;
  r.label = label;
  std::vector<double> reads, indexes, plugins, probes, readRatios, pluginReadRatios, probeRatios,
      pluginProbeRatios;
  for (int i = 0; i < runs; ++i) {
    u64 bytes = 0, good = 0;
    SequentialReadSeconds(path, &bytes);
    const double tr = SequentialReadSeconds(path, &bytes);
    const double ti = FileIndexSeconds(path, &r.frames, &good);
    const double tp = module != nullptr ? PluginIndexSeconds(module, path, std::chrono::minutes(10)) : 1;
    const double tf = haveFfprobe ? FfprobeSeconds(path, &r.packets) : 1;
    r.ok = r.ok && tr > 0 && ti > 0 && tp > 0 && tf > 0;
    r.bytes = bytes;
    const double mb = static_cast<double>(bytes) / 1e6;
    reads.push_back(mb / tr);
    indexes.push_back(mb / ti);
    plugins.push_back(mb / tp);
    probes.push_back(mb / tf);
    readRatios.push_back(tr / ti);
    pluginReadRatios.push_back(tr / tp);
    probeRatios.push_back(tf / ti);
    pluginProbeRatios.push_back(tf / tp);
  }
  r.readMBs = Median(reads);
  r.indexMBs = Median(indexes);
  r.pluginMBs = module != nullptr ? Median(plugins) : 0;
  r.ffprobeMBs = haveFfprobe ? Median(probes) : 0;
  r.readRatio = Median(readRatios);
  r.pluginReadRatio = module != nullptr ? Median(pluginReadRatios) : 0;
  r.ffprobeRatio = haveFfprobe ? Median(probeRatios) : 0;
  r.pluginFfprobeRatio = module != nullptr && haveFfprobe ? Median(pluginProbeRatios) : 0;
  return r;
}

}  // namespace jqbench
