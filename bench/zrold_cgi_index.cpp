// Indexing throughput of ~1 GiB recordings of ZROld and of CGI, written by the
// fixture writers, as a ratio to plain sequential reading of the same file in the
// same run, through SP_OpenFileIndex and through the loaded module (StartIndex to
// OnIndexResult). The recordings are removed afterwards unless --keep 1.
//
// usage: bench_zrold_cgi_index [--dir DIR] [--mib N] [--runs N] [--module PATH] [--keep 0|1]
//                              [--write docs/PERFORMANCE.md]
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
#include "tests/support/cgi_writer.h"
#include "tests/support/test_host.h"
#include "tests/support/zrold_writer.h"

namespace {

constexpr double kTarget = 0.8;

}  // namespace

int main(int argc, char** argv) {
  const jqbench::DeviceIndexArgs args = jqbench::ParseDeviceIndexArgs(argc, argv);
  const u64 mib = args.mib;
  const int runs = args.runs;
  jqtest::PluginModule module;
  jqtest::PluginModule* loaded = jqbench::LoadDeviceIndexModule(&module, args);

  // ZROld: the 40 ms A-law blocks of the sample (320 bytes) behind 8-byte headers, the
  // native parser's whole job. CGI: the shape of the ZRAV benchmark, key frames of 60 KB
  // every 50 frames, other frames of 8 KB, 25 fps, an audio frame after every video frame.
  jqtest::ZroldStreamOptions zrold;
  jqtest::CgiStreamOptions cgi;
  cgi.videoPayload = jqbench::GopOf(&jqtest::SampleVideoFrames());
  cgi.keyFrameBytes = 60000;
  cgi.deltaFrameBytes = 8000;

  std::vector<jqbench::IndexingResult> results;
  if (!jqbench::MeasureDeviceFiles(
          args, loaded,
          {{"ZROld", "zrold",
            [&](const std::string& path, u64 bytes) { return jqtest::WriteZroldFile(path, zrold, bytes); }},
           {"CGI", "cgi",
            [&](const std::string& path, u64 bytes) { return jqtest::WriteCgiFile(path, cgi, bytes); }}},
          &results)) {
    return 1;
  }

  std::string table =
      "ZROld and CGI indexing (`bench_zrold_cgi_index`): " + std::to_string(mib) +
      " MiB recordings written by the fixture writers (ZROld: 320-byte A-law audio frames behind 8-byte "
      "headers, no dates; CGI: key frames 60 KB every 50 frames, other frames 8 KB, 25 fps, around the "
      "H.264 sample, an audio frame after every video frame), medians of " +
      std::to_string(runs) +
      " runs, page cache warm, TZ as the environment has it. Ratio = plain 1 MiB read time / indexing time "
      "of the same file, each subject paired with the read right before it; target 0.8 (through "
      "SP_OpenFileIndex). The plug-in figure includes the time-range scan, which for undated frames "
      "(ZROld) reads the whole file from its end.\n\n";
  return jqbench::FinishDeviceIndexBench(args, "zrold-cgi-index", kTarget, results, table);
}
