// Indexing throughput of a ~1 GiB ZRAV recording as a ratio to plain sequential
// reading of the same file in the same run, without and with a CRC-32 payload
// checksum block in every frame, through SP_OpenFileIndex and through the loaded
// module (StartIndex to OnIndexResult); and the CRC-32 throughput itself.
//
// usage: bench_zrav_index [--dir DIR] [--mib N] [--runs N] [--module PATH]
//                         [--chunk KIB --chunks N] [--shapes 0|1] [--keep 0|1] [--write docs/PERFORMANCE.md]
// --chunk/--chunks change the read-ahead of the SP_OpenFileIndex runs only (the module
// keeps its own); --shapes 1 (the default) adds a sweep of read-ahead shapes through
// SP_OpenFileIndex; --keep 0 removes the recordings afterwards.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/sp_file.h"
#include "bench/bench_host.h"
#include "bench/bench_index.h"
#include "bench/bench_util.h"
#include "streamparser/core/crc32.h"
#include "streamparser/core/file_parse_base.h"
#include "streamparser/core/sp_api.h"
#include "tests/support/test_host.h"
#include "tests/support/zrav_writer.h"

namespace {

using jqbench::MeasureIndexing;
using Result = jqbench::IndexingResult;

// Median rate of `Crc32` over a buffer in memory, which shows how much of the checksum file's
// indexing time the checks alone can account for.
double CrcGBs(int runs) {
  std::vector<u8> data(64u << 20);
  // The product is formed before the shift, so each byte is bits 13 to 20 of it: index 1 gives
  // 187. The data is varied yet the same in every run.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 2654435761u >> 13);
  std::vector<double> rates;
  // Volatile, so that the compiler has to keep each result and cannot drop the timed call.
  volatile u32 sink = 0;
  for (int i = 0; i < runs; ++i) {
    double t0 = jqbench::NowSeconds();
    sink = sink + Crc32(data.data(), data.size());
    // Decimal gigabytes: 67,108,864 bytes in 10 ms come to 6.71 GB/s.
    rates.push_back(static_cast<double>(data.size()) / (jqbench::NowSeconds() - t0) / 1e9);
  }
  return jqbench::Median(rates);
}

// Keeps a recording left by an earlier run if it has at least `target` bytes, and otherwise writes
// it anew. The size is the only test, so after a change to the options the old files have to be
// removed for it to take effect.
bool EnsureFile(const std::string& path, const jqtest::ZravStreamOptions& options, u64 target) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && static_cast<u64>(st.st_size) >= target) return true;
  std::printf("writing %s ...\n", path.c_str());
  // Output to a pipe or file is buffered in blocks; without the flush the notice could appear only
  // after the long write.
  std::fflush(stdout);
  return jqtest::WriteZravFile(path, options, target);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/jqfs-bench";
  std::string writePath;
  std::string modulePath = jqbench::DefaultModulePath();
  u64 mib = 1024;
  int runs = 5;
  u32 chunkKiB = 0;
  u32 chunks = 0;
  bool keep = true;
  bool shapes = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--mib")) mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--write")) writePath = argv[i + 1];
    if (!std::strcmp(argv[i], "--module")) modulePath = argv[i + 1];
    if (!std::strcmp(argv[i], "--chunk")) chunkKiB = static_cast<u32>(std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--chunks")) chunks = static_cast<u32>(std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--keep")) keep = std::atoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--shapes")) shapes = std::atoi(argv[i + 1]) != 0;
  }
  // Takes effect only when both values are given and non-zero, and has to come before the first
  // file is indexed.
  if (chunkKiB != 0 && chunks != 0) CFileParseBase::SetReadAhead(chunkKiB << 10, chunks);
  // The result is not looked at: the directory may exist already, and one that cannot be used
  // shows up when the recordings are written. Only the last path component is created.
  mkdir(dir.c_str(), 0755);

  jqtest::PluginModule module;
  // A null result is accepted: the indexing runs are handed it as it is, and the cleanup and the
  // paragraph on targets are skipped.
  jqtest::PluginModule* loaded = jqbench::LoadModuleOrSkip(&module, modulePath);

  // Realistic shape: I frames ~60 KB every 50 frames, P frames ~8 KB, audio every 40 ms.
  jqtest::ZravStreamOptions options;
  // One group of 50 frames lasts 2 s and carries 452,000 bytes of video and 16,000 of audio, about
  // 4680 bytes a frame before headers. A 1 GiB file thus has roughly 229,000 frames, enough for
  // the cost per frame to show.
  options.fps = 25;
  options.gopLength = 50;
  options.keyFrameBytes = 60000;
  options.deltaFrameBytes = 8000;
  options.audioIntervalMs = 40;
  options.audioFrameBytes = 320;
  // Copied once the shape is complete, so the two recordings differ in the checksum setting alone.
  jqtest::ZravStreamOptions crcOptions = options;
  crcOptions.payloadChecksum = jqtest::kZravSumCrc32;

  const u64 target = mib << 20;
  // The size is part of the name because `EnsureFile` accepts any file that is large enough; a
  // smaller run would otherwise pick up a bigger recording.
  const std::string plain = dir + "/index-plain-" + std::to_string(mib) + "m.zrav";
  const std::string crc = dir + "/index-crc32-" + std::to_string(mib) + "m.zrav";
  if (!EnsureFile(plain, options, target) || !EnsureFile(crc, crcOptions, target)) {
    std::fprintf(stderr, "cannot write the benchmark files in %s\n", dir.c_str());
    return 1;
  }

  // Elements of a braced list are evaluated in order, so the plain file is measured first. The
  // code below relies on index 0 being the plain file and index 1 the CRC-32 one.
  std::vector<Result> results = {MeasureIndexing("no payload checksum", plain, runs, loaded),
                                 MeasureIndexing("CRC-32 payload checksum", crc, runs, loaded)};
  double crcRate = CrcGBs(runs);
  // The module is finished with here; the sweep below passes no module.
  if (loaded != nullptr) module.Cleanup();

  // Read-ahead shapes, interleaved round by round so that a slow spell of the machine
  // spreads over all of them; the shipped shape is 4096 KiB x 2.
  struct Shape {
    u32 kib;
    u32 count;
    std::vector<double> plain, crc;
  };
  std::vector<Shape> sweep;
  if (shapes) {
    sweep = {{256, 4, {}, {}}, {1024, 2, {}, {}}, {1024, 3, {}, {}}, {4096, 2, {}, {}}, {4096, 3, {}, {}}};
    // At least three rounds, so that the median can discard one outlier: the default 5 runs give 3
    // rounds, 10 runs give 5.
    const int rounds = std::max(3, runs / 2);
    for (int round = 0; round < rounds; ++round) {
      for (Shape& shape : sweep) {
        CFileParseBase::SetReadAhead(shape.kib << 10, shape.count);
        // One run per visit, as the repetition comes from the rounds. The label is empty because
        // only the ratio is kept.
        shape.plain.push_back(MeasureIndexing("", plain, 1, nullptr).ratio);
        shape.crc.push_back(MeasureIndexing("", crc, 1, nullptr).ratio);
      }
    }
    CFileParseBase::SetReadAhead(4096u << 10, 2);
  }
  // Done after the sweep, the last reader of both files. By default they stay for the next run to
  // reuse.
  if (!keep) {
    std::remove(plain.c_str());
    std::remove(crc.c_str());
  }

  char line[512];
  std::string table =
      "ZRAV indexing (`bench_zrav_index`): a " + std::to_string(mib) +
      " MiB recording (I frames 60 KB every 50 frames, P frames 8 KB, audio every 40 ms), medians of " +
      std::to_string(runs) +
      " runs, page cache warm, TZ as the environment has it. Ratio = plain 1 MiB read time / indexing time "
      "of "
      "the same file, each subject paired with the read right before it. `SP_OpenFileIndex` = open to the "
      "end-of-index call; plug-in = `StartIndex` to `OnIndexResult` through the loaded module (time-range "
      "scan included).\n\n"
      "| file | frames | plain read GB/s | SP_OpenFileIndex GB/s | ratio | plug-in GB/s | ratio |\n"
      "|---|---|---|---|---|---|---|\n";
  for (const Result& r : results) {
    std::snprintf(line, sizeof line, "| %s | %llu (%llu good) | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
                  r.label.c_str(), static_cast<unsigned long long>(r.frames),
                  static_cast<unsigned long long>(r.good), r.readGBs, r.indexGBs, r.ratio, r.pluginGBs,
                  r.pluginRatio);
    table += line;
  }
  std::snprintf(line, sizeof line, "\nCRC-32 throughput (`Crc32`, 64 MiB buffer): %.2f GB/s.\n", crcRate);
  table += line;
  if (loaded != nullptr) {
    const Result& p = results[0];
    const Result& c = results[1];
    // The inverse of GB/s is nanoseconds per byte, so the difference of the two inverses times the
    // bytes per frame is the added time per frame. At 4 and 5 GB/s with 4680 bytes a frame: (0.25
    // - 0.20) x 4680 = 234 ns. The conditions keep zero out of the divisors.
    const double perFrameNs = p.frames > 0 && p.pluginGBs > 0 && p.indexGBs > 0
                                  ? (1.0 / p.pluginGBs - 1.0 / p.indexGBs) * static_cast<double>(p.bytes) /
                                        static_cast<double>(p.frames)
                                  : 0;
    std::snprintf(line, sizeof line,
                  "\nTargets, through the plug-in: ratio >= 0.9 without payload checksums: %.2f (%s); >= 0.8 "
                  "with CRC-32: %.2f (%s). The plug-in adds %.0f ns a frame over `SP_OpenFileIndex` (the "
                  "analyzer's callback, the entry, the queue), all on the parsing thread, which is the "
                  "bound once the read-ahead keeps up. With CRC-32 that thread also checks every payload "
                  "(at the rate above), which no read-ahead shape hides: the checks would have to run "
                  "on threads of their own.\n",
                  p.pluginRatio, p.pluginRatio >= 0.9 ? "met" : "MISSED", c.pluginRatio,
                  c.pluginRatio >= 0.8 ? "met" : "MISSED", perFrameNs);
    table += line;
  }
  // Also guards the access to `sweep[0]`, whose number of samples is the number of rounds.
  if (!sweep.empty()) {
    table +=
        "\nRead-ahead shapes through `SP_OpenFileIndex` (chunk size x chunks; ratio as above, medians of " +
        std::to_string(sweep[0].plain.size()) +
        " interleaved rounds):\n\n| shape | no payload checksum | "
        "CRC-32 payload checksum |\n|---|---|---|\n";
    for (const Shape& shape : sweep) {
      std::snprintf(line, sizeof line, "| %u KiB x %u | %.2f | %.2f |\n", shape.kib, shape.count,
                    jqbench::Median(shape.plain), jqbench::Median(shape.crc));
      table += line;
    }
  }
  std::fputs(table.c_str(), stdout);

  // The default size owns the main section; a run at another size (8 GiB, run by hand) has its own.
  const std::string section = mib == 1024 ? "zrav-index" : "zrav-index-" + std::to_string(mib) + "m";
  // Success means that both measurements worked and each frame was indexed as good. A missed speed
  // target shows in the table but does not change the exit status.
  bool ok = results[0].ok && results[1].ok && results[0].good == results[0].frames &&
            results[1].good == results[1].frames;
  if (!ok) std::fprintf(stderr, "a run failed or some frames were not indexed with status 0\n");
  if (!writePath.empty() && !jqbench::WriteSection(writePath, section, table)) {
    std::fprintf(stderr, "cannot write %s\n", writePath.c_str());
    return 1;
  }
  return ok ? 0 : 1;
}
