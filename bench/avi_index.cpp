// Indexing a ~1 GiB AVI made by ffmpeg (720p MPEG-4 Visual with 48 kHz stereo PCM),
// once following its 'idx1' and once walking its chunks (the same file with the main
// header's index flag cleared), through SP_OpenFileIndex and through the loaded module
// (StartIndex to OnIndexResult). Each is timed against plain sequential reading and
// ffprobe's fastest demux-only mode on the same file in the same run, interleaved.
// The file is written under the build tree and removed afterwards.
//
// usage: bench_avi_index [--dir DIR] [--mib N] [--runs N] [--module PATH] [--keep 0|1]
//                        [--write docs/PERFORMANCE.md]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_index.h"
#include "bench/bench_util.h"
#include "tests/support/test_host.h"

namespace {

constexpr double kTargetFfprobeRatio = 2.0;
constexpr u32 kClipSeconds = 20;
// Offset of the main header's flags: "RIFF" size "AVI ", "LIST" size "hdrl", "avih" size, 3 fields.
constexpr off_t kMainHeaderFlags = 44;
constexpr u32 kHasIndex = 0x10;

// A 20 s clip, then the clip repeated (no re-encoding) to about mib MiB; below
// 1 GiB, so that ffmpeg keeps every chunk in the first RIFF form and its 'idx1'.
bool MakeFile(const std::string& dir, const std::string& path, u64 mib) {
  return jqbench::MakeRepeatedClip(
      dir, path, mib, kClipSeconds,
      "-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -ac 2 -c:v mpeg4 -vtag XVID -q:v 2 -g 50 "
      "-bf 0 -c:a pcm_s16le",
      "avi");
}

// Sets or clears the index flag in place: the same bytes are indexed both ways.
bool SetIndexFlag(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  u8 b[4] = {};
  bool ok = pread(fd, b, 4, kMainHeaderFlags) == 4;
  u32 flags = static_cast<u32>(b[0]) | static_cast<u32>(b[1]) << 8 | static_cast<u32>(b[2]) << 16 |
              static_cast<u32>(b[3]) << 24;
  flags = on ? flags | kHasIndex : flags & ~kHasIndex;
  for (int i = 0; i < 4; ++i) b[i] = static_cast<u8>(flags >> (8 * i));
  ok = ok && pwrite(fd, b, 4, kMainHeaderFlags) == 4;
  return close(fd) == 0 && ok;
}

using Result = jqbench::ContainerIndexResult;

}  // namespace

int main(int argc, char** argv) {
  const jqbench::LargeFileArgs args = jqbench::ParseLargeFileArgs(argc, argv);
  const std::string& modulePath = args.modulePath;
  const std::string& writePath = args.writePath;
  const int runs = args.runs;
  const bool haveFfprobe = std::system("ffprobe -version >/dev/null 2>&1") == 0;
  bool skipped = false;
  const std::string path = jqbench::PrepareLargeFile(args, "avi_index", "avi", MakeFile, &skipped);
  if (path.empty()) return skipped ? 0 : 1;

  jqtest::PluginModule module;
  jqtest::PluginModule* loaded = jqbench::LoadModuleOrSkip(&module, modulePath);
  std::vector<Result> results;
  bool ok = SetIndexFlag(path, true);
  results.push_back(jqbench::MeasureAgainstFfprobe("following idx1", path, runs, loaded, haveFfprobe));
  ok = ok && SetIndexFlag(path, false);
  results.push_back(jqbench::MeasureAgainstFfprobe("walking the chunks", path, runs, loaded, haveFfprobe));
  if (loaded != nullptr) module.Cleanup();
  if (!args.keep) std::remove(path.c_str());
  for (const Result& r : results) ok = ok && r.ok;
  if (!ok) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }

  char line[1024];
  std::snprintf(
      line, sizeof line,
      "AVI indexing (`bench_avi_index`): a %.0f MiB AVI made by ffmpeg (1280x720 MPEG-4 Visual, fourcc "
      "XVID, q 2, a key frame every 50, with 48 kHz stereo PCM), %llu chunks, indexed following its "
      "'idx1' and walking its chunks (the index flag cleared in place), medians of %d rounds, page "
      "cache warm. Each round: a warm read, then plain sequential 1 MiB reads, `SP_OpenFileIndex` "
      "(open to the end call), the plug-in (`StartIndex` to `OnIndexResult`) and `ffprobe -v error "
      "-count_packets -show_entries stream=nb_read_packets` (%llu packets) on the same file. Ratios "
      "are time of the reference / time of ours.\n\n",
      static_cast<double>(results[0].bytes) / 1048576.0, static_cast<unsigned long long>(results[0].frames),
      runs, static_cast<unsigned long long>(results[0].packets));
  std::string body = line;
  body +=
      "| mode | plain read MB/s | SP_OpenFileIndex MB/s | plug-in MB/s | ffprobe MB/s | vs read | vs ffprobe "
      "| "
      "plug-in vs read | plug-in vs ffprobe |\n|---|---|---|---|---|---|---|---|---|\n";
  for (const Result& r : results) {
    std::snprintf(line, sizeof line, "| %s | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.2f | %.2f |\n",
                  r.label.c_str(), r.readMBs, r.indexMBs, r.pluginMBs, r.ffprobeMBs, r.readRatio,
                  r.ffprobeRatio, r.pluginReadRatio, r.pluginFfprobeRatio);
    body += line;
  }
  if (haveFfprobe) {
    const double worst = std::min({results[0].ffprobeRatio, results[1].ffprobeRatio,
                                   loaded != nullptr ? results[0].pluginFfprobeRatio : 1e9,
                                   loaded != nullptr ? results[1].pluginFfprobeRatio : 1e9});
    std::snprintf(line, sizeof line,
                  "\nTarget: at least %.0f x faster than ffprobe's mode: %.2f x at worst (%s).\n",
                  kTargetFfprobeRatio, worst, worst >= kTargetFfprobeRatio ? "met" : "MISSED");
    body += line;
  }
  std::fputs(body.c_str(), stdout);
  if (!writePath.empty() && !jqbench::WriteSection(writePath, "avi-index", body)) return 1;
  return 0;
}
