// Indexing a ~1 GiB ASF made by ffmpeg (720p MPEG-4 Visual, MP4S, with WMA v2) through
// SP_OpenFileIndex and through the loaded module (StartIndex to OnIndexResult), each
// timed against plain sequential reading and ffprobe's fastest demux-only mode on the
// same file in the same run, interleaved; and the memory the payload lists of its
// video frames take, per payload. The file is written under the build tree and
// removed afterwards.
//
// usage: bench_asf_index [--dir DIR] [--mib N] [--runs N] [--module PATH] [--keep 0|1]
//                        [--write docs/PERFORMANCE.md]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/sp_file.h"
#include "bench/bench_host.h"
#include "bench/bench_index.h"
#include "bench/bench_util.h"
#include "streamparser/asf/asf_file.h"
#include "tests/support/test_host.h"

namespace {

using jqbench::FfprobeSeconds;
using jqbench::FileIndexSeconds;
using jqbench::Median;
using jqbench::SequentialReadSeconds;

constexpr double kTargetFfprobeRatio = 2.0;
constexpr double kTargetPayloadBytes = 32.0;
constexpr u32 kClipSeconds = 20;

// A 20 s clip, then the clip repeated without re-encoding to about mib MiB.
bool MakeFile(const std::string& dir, const std::string& path, u64 mib) {
  return jqbench::MakeRepeatedClip(
      dir, path, mib, kClipSeconds,
      "-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -ac 2 -c:v mpeg4 -vtag MP4S -q:v 2 -g 50 "
      "-bf 0 -c:a wmav2 -b:a 128k",
      "asf");
}

class CountingSink : public IIndexCallBack {
 public:
  s32 OnIndex(SP_INDEX_INFO*, SP_FRAME_INFO*) override { return 0; }
};

}  // namespace

int main(int argc, char** argv) {
  const jqbench::LargeFileArgs args = jqbench::ParseLargeFileArgs(argc, argv);
  const std::string& modulePath = args.modulePath;
  const std::string& writePath = args.writePath;
  const int runs = args.runs;
  const bool haveFfprobe = std::system("ffprobe -version >/dev/null 2>&1") == 0;
  bool skipped = false;
  const std::string path = jqbench::PrepareLargeFile(args, "asf_index", "asf", MakeFile, &skipped);
  if (path.empty()) return skipped ? 0 : 1;

  jqtest::PluginModule module;
  jqtest::PluginModule* loaded = jqbench::LoadModuleOrSkip(&module, modulePath);
  const jqbench::ContainerIndexResult r =
      jqbench::MeasureAgainstFfprobe("asf", path, runs, loaded, haveFfprobe);
  bool ok = r.ok;
  if (loaded != nullptr) module.Cleanup();

  // The payload lists, as they stay after indexing for GetFrameData.
  size_t listBytes = 0, payloads = 0;
  {
    CASFFile parser;
    CSPFile file;
    CountingSink sink;
    ok = ok && file.Open(path.c_str(), 0) == 1 && parser.Parse(&file, &sink) == SP_OK;
    listBytes = parser.PayloadListBytes();
    payloads = parser.PayloadCount();
  }
  if (!args.keep) std::remove(path.c_str());
  if (!ok || payloads == 0) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  const double perPayload = static_cast<double>(listBytes) / static_cast<double>(payloads);

  char line[1400];
  std::snprintf(
      line, sizeof line,
      "ASF indexing (`bench_asf_index`): a %.0f MiB ASF made by ffmpeg (1280x720 MPEG-4 Visual, "
      "MP4S, q 2, a key frame every 50, with 48 kHz stereo WMA v2; 3200-byte packets), %llu frames, "
      "medians of %d rounds, page cache warm. Each round: a warm read, then plain sequential 1 MiB "
      "reads, `SP_OpenFileIndex` (open to the end call), the plug-in (`StartIndex` to "
      "`OnIndexResult`) and `ffprobe -v error -count_packets -show_entries stream=nb_read_packets` "
      "(%llu packets) on the same file. Ratios are time of the reference / time of ours.\n\n"
      "| plain read MB/s | SP_OpenFileIndex MB/s | plug-in MB/s | ffprobe MB/s | vs read | vs ffprobe "
      "| plug-in vs ffprobe |\n|---|---|---|---|---|---|---|\n"
      "| %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.2f |\n\n"
      "Payload lists of the video frames after indexing: %zu payloads in %zu bytes, %.1f bytes a "
      "payload (target: at most %.0f).\n",
      static_cast<double>(r.bytes) / 1048576.0, static_cast<unsigned long long>(r.frames), runs,
      static_cast<unsigned long long>(r.packets), r.readMBs, r.indexMBs, r.pluginMBs, r.ffprobeMBs,
      r.readRatio, r.ffprobeRatio, r.pluginFfprobeRatio, payloads, listBytes, perPayload,
      kTargetPayloadBytes);
  std::string body = line;
  if (haveFfprobe) {
    const double worst = std::min(r.ffprobeRatio, loaded != nullptr ? r.pluginFfprobeRatio : 1e9);
    std::snprintf(line, sizeof line,
                  "\nTarget: at least %.0f x faster than ffprobe's mode: %.2f x at worst (%s).\n",
                  kTargetFfprobeRatio, worst, worst >= kTargetFfprobeRatio ? "met" : "MISSED");
    body += line;
  }
  std::fputs(body.c_str(), stdout);
  if (!writePath.empty() && !jqbench::WriteSection(writePath, "asf-index", body)) return 1;
  return 0;
}
