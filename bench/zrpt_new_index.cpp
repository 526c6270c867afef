// Indexing throughput of ~1 GiB recordings of ZRPT and of New, written by the
// fixture writers, as a ratio to plain sequential reading of the same file in the
// same run, through SP_OpenFileIndex and through the loaded module (StartIndex to
// OnIndexResult). The recordings are removed afterwards unless --keep 1.
//
// usage: bench_zrpt_new_index [--dir DIR] [--mib N] [--runs N] [--module PATH] [--keep 0|1]
//                             [--write docs/PERFORMANCE.md]
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_util.h"
#include "bench/device_index_bench.h"
#include "bench/sample_gop.h"
#include "tests/support/new_writer.h"
#include "tests/support/test_host.h"
#include "tests/support/zrpt_writer.h"

namespace {

constexpr double kTarget = 0.8;

}  // namespace

int main(int argc, char** argv) {
  const jqbench::DeviceIndexArgs args = jqbench::ParseDeviceIndexArgs(argc, argv);
  const u64 mib = args.mib;
  const int runs = args.runs;
  jqtest::PluginModule module;
  jqtest::PluginModule* loaded = jqbench::LoadDeviceIndexModule(&module, args);

  // The shape of the ZRAV benchmark: key frames of 60 KB every 50 frames, other frames of
  // 8 KB, 25 fps, audio every 40 ms. ZRPT frames carry the MPEG-4 sample's pictures padded
  // to those sizes, New frames the H.264 sample's, with a data frame every second.
  jqtest::ZrptStreamOptions zrpt;
  zrpt.videoPayload = jqbench::GopOf(&jqtest::Mpeg4Sample352x288());
  zrpt.keyFrameBytes = 60000;
  zrpt.deltaFrameBytes = 8000;
  zrpt.audio.frameBytes = 320;
  jqtest::NewStreamOptions news;
  news.keyFrameBytes = 60000;
  news.deltaFrameBytes = 8000;
  news.audio.frameBytes = 320;
  news.dataEvery = 25;
  news.videoPayload = jqbench::GopOf(&jqtest::SampleVideoFrames());

  std::vector<jqbench::IndexingResult> results;
  if (!jqbench::MeasureDeviceFiles(
          args, loaded,
          {{"ZRPT", "zrpt",
            [&](const std::string& path, u64 bytes) { return jqtest::WriteZrptFile(path, zrpt, bytes); }},
           {"New", "new",
            [&](const std::string& path, u64 bytes) { return jqtest::WriteNewFile(path, news, bytes); }}},
          &results)) {
    return 1;
  }

  std::string table =
      "ZRPT and New indexing (`bench_zrpt_new_index`): " + std::to_string(mib) +
      " MiB recordings written by the fixture writers (key frames 60 KB every 50 frames, other frames 8 KB, "
      "25 fps, audio "
      "every 40 ms; ZRPT around the MPEG-4 Visual sample, New around the H.264 sample with a data frame "
      "every second), medians of " +
      std::to_string(runs) +
      " runs, page cache warm, TZ as the environment has it. Ratio = plain 1 MiB read time / indexing time "
      "of "
      "the same file, each subject paired with the read right before it; target 0.8.\n\n";
  return jqbench::FinishDeviceIndexBench(args, "zrpt-new-index", kTarget, results, table);
}
