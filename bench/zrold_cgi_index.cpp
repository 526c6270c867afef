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
#include "bench/sample_gop.h"
#include "tests/support/cgi_writer.h"
#include "tests/support/test_host.h"
#include "tests/support/zrold_writer.h"

namespace {

constexpr double kTarget = 0.8;

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "build/bench-data";
  std::string writePath;
  std::string modulePath = jqbench::DefaultModulePath();
  u64 mib = 1024;
  int runs = 5;
  bool keep = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--mib")) mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--write")) writePath = argv[i + 1];
    if (!std::strcmp(argv[i], "--module")) modulePath = argv[i + 1];
    if (!std::strcmp(argv[i], "--keep")) keep = std::atoi(argv[i + 1]) != 0;
  }
  mkdir(dir.c_str(), 0755);

  jqtest::PluginModule module;
  jqtest::PluginModule* loaded = nullptr;
  if (module.Load(modulePath) && module.Startup() == 0) {
    loaded = &module;
  } else {
    std::fprintf(stderr, "module not loaded (%s): plug-in runs skipped\n", module.Error().c_str());
  }

  // ZROld: the 40 ms A-law blocks of the sample (320 bytes) behind 8-byte headers, the
  // native parser's whole job. CGI: the shape of the ZRAV benchmark, key frames of 60 KB
  // every 50 frames, other frames of 8 KB, 25 fps, an audio frame after every video frame.
  jqtest::ZroldStreamOptions zrold;
  jqtest::CgiStreamOptions cgi;
  cgi.videoPayload = jqbench::GopOf(&jqtest::SampleVideoFrames());
  cgi.keyFrameBytes = 60000;
  cgi.deltaFrameBytes = 8000;

  const u64 target = mib << 20;
  const std::string zroldPath = dir + "/index-" + std::to_string(mib) + "m.zrold";
  const std::string cgiPath = dir + "/index-" + std::to_string(mib) + "m.cgi";
  std::printf("writing %s and %s ...\n", zroldPath.c_str(), cgiPath.c_str());
  std::fflush(stdout);
  if (!jqtest::WriteZroldFile(zroldPath, zrold, target) || !jqtest::WriteCgiFile(cgiPath, cgi, target)) {
    std::fprintf(stderr, "cannot write the benchmark files in %s\n", dir.c_str());
    return 1;
  }
  const std::vector<jqbench::IndexingResult> results = {
      jqbench::MeasureIndexing("ZROld", zroldPath, runs, loaded),
      jqbench::MeasureIndexing("CGI", cgiPath, runs, loaded)};
  if (loaded != nullptr) module.Cleanup();
  if (!keep) {
    std::remove(zroldPath.c_str());
    std::remove(cgiPath.c_str());
  }

  char line[512];
  std::string table =
      "ZROld and CGI indexing (`bench_zrold_cgi_index`): " + std::to_string(mib) +
      " MiB recordings written by the fixture writers (ZROld: 320-byte A-law audio frames behind 8-byte "
      "headers, no dates; CGI: key frames 60 KB every 50 frames, other frames 8 KB, 25 fps, around the "
      "H.264 sample, an audio frame after every video frame), medians of " +
      std::to_string(runs) +
      " runs, page cache warm, TZ as the environment has it. Ratio = plain 1 MiB read time / indexing time "
      "of the same file, each subject paired with the read right before it; target 0.8 (through "
      "SP_OpenFileIndex). The plug-in figure includes the time-range scan, which for undated frames "
      "(ZROld) reads the whole file from its end.\n\n"
      "| file | frames | plain read GB/s | SP_OpenFileIndex GB/s | ratio | plug-in GB/s | ratio |\n"
      "|---|---|---|---|---|---|---|\n";
  bool ok = true;
  for (const jqbench::IndexingResult& r : results) {
    std::snprintf(line, sizeof line,
                  "| %s | %llu (%llu good) | %.2f | %.2f | %.2f (%s) | %.2f | %.2f (%s) |\n", r.label.c_str(),
                  static_cast<unsigned long long>(r.frames), static_cast<unsigned long long>(r.good),
                  r.readGBs, r.indexGBs, r.ratio, r.ratio >= kTarget ? "met" : "MISSED", r.pluginGBs,
                  r.pluginRatio, r.pluginRatio >= kTarget ? "met" : "below");
    table += line;
    ok = ok && r.ok && r.good == r.frames;
  }
  std::fputs(table.c_str(), stdout);
  if (!ok) std::fprintf(stderr, "a run failed or some frames were not indexed with status 0\n");
  const std::string section =
      mib == 1024 ? "zrold-cgi-index" : "zrold-cgi-index-" + std::to_string(mib) + "m";
  if (!writePath.empty() && !jqbench::WriteSection(writePath, section, table)) {
    std::fprintf(stderr, "cannot write %s\n", writePath.c_str());
    return 1;
  }
  return ok ? 0 : 1;
}
