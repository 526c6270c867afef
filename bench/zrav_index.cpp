// Indexing throughput of a ~1 GiB ZRAV recording as a ratio to plain sequential
// reading of the same file in the same run, without and with a CRC-32 payload
// checksum block in every frame; and the CRC-32 throughput itself.
//
// usage: bench_zrav_index [--dir DIR] [--mib N] [--runs N] [--write docs/PERFORMANCE.md]
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/sp_file.h"
#include "bench/bench_util.h"
#include "streamparser/core/crc32.h"
#include "streamparser/core/sp_api.h"
#include "tests/support/zrav_writer.h"

namespace {

constexpr u32 kReadBlock = 1048576;

struct IndexRun {
  std::mutex mutex;
  std::condition_variable done;
  bool ended = false;
  u64 frames = 0;
  u64 good = 0;
};

s32 JQ_STDCALL OnIndex(void*, SP_FRAME_INFO* frame, SP_INDEX_INFO* index, s32, void* user) {
  auto* run = static_cast<IndexRun*>(user);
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
double ReadSeconds(const std::string& path, u64* bytes) {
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

double IndexSeconds(const std::string& path, u64* frames, u64* good) {
  IndexRun run;
  double t0 = jqbench::NowSeconds();
  s32 h = SP_OpenFileIndex(path.c_str(), OnIndex, &run);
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

struct Result {
  std::string label;
  u64 bytes = 0;
  u64 frames = 0;
  u64 good = 0;
  double readGBs = 0;
  double indexGBs = 0;
  double ratio = 0;
};

Result Measure(const std::string& label, const std::string& path, int runs) {
  Result r;
  r.label = label;
  std::vector<double> reads, indexes, ratios;
  for (int i = 0; i < runs; ++i) {
    u64 bytes = 0;
    ReadSeconds(path, &bytes);  // warm the page cache right before the timed pair
    double tr = ReadSeconds(path, &bytes);
    ReadSeconds(path, &bytes);
    double ti = IndexSeconds(path, &r.frames, &r.good);
    r.bytes = bytes;
    reads.push_back(static_cast<double>(bytes) / tr / 1e9);
    indexes.push_back(static_cast<double>(bytes) / ti / 1e9);
    ratios.push_back(tr / ti);
  }
  r.readGBs = jqbench::Median(reads);
  r.indexGBs = jqbench::Median(indexes);
  r.ratio = jqbench::Median(ratios);
  return r;
}

double CrcGBs(int runs) {
  std::vector<u8> data(64u << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 2654435761u >> 13);
  std::vector<double> rates;
  volatile u32 sink = 0;
  for (int i = 0; i < runs; ++i) {
    double t0 = jqbench::NowSeconds();
    sink = sink + Crc32(data.data(), data.size());
    rates.push_back(static_cast<double>(data.size()) / (jqbench::NowSeconds() - t0) / 1e9);
  }
  return jqbench::Median(rates);
}

bool EnsureFile(const std::string& path, const jqtest::ZravStreamOptions& options, u64 target) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && static_cast<u64>(st.st_size) >= target) return true;
  std::printf("writing %s ...\n", path.c_str());
  std::fflush(stdout);
  return jqtest::WriteZravFile(path, options, target);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/jqfs-bench";
  std::string writePath;
  u64 mib = 1024;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--mib")) mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--write")) writePath = argv[i + 1];
  }
  mkdir(dir.c_str(), 0755);

  // Realistic shape: I frames ~60 KB every 50 frames, P frames ~8 KB, audio every 40 ms.
  jqtest::ZravStreamOptions options;
  options.fps = 25;
  options.gopLength = 50;
  options.keyFrameBytes = 60000;
  options.deltaFrameBytes = 8000;
  options.audioIntervalMs = 40;
  options.audioFrameBytes = 320;
  jqtest::ZravStreamOptions crcOptions = options;
  crcOptions.payloadChecksum = jqtest::kZravSumCrc32;

  const u64 target = mib << 20;
  const std::string plain = dir + "/index-plain-" + std::to_string(mib) + "m.zrav";
  const std::string crc = dir + "/index-crc32-" + std::to_string(mib) + "m.zrav";
  if (!EnsureFile(plain, options, target) || !EnsureFile(crc, crcOptions, target)) {
    std::fprintf(stderr, "cannot write the benchmark files in %s\n", dir.c_str());
    return 1;
  }

  std::vector<Result> results = {Measure("no payload checksum", plain, runs),
                                 Measure("CRC-32 payload checksum", crc, runs)};
  double crcRate = CrcGBs(runs);

  char line[512];
  std::string table =
      "ZRAV indexing (`bench_zrav_index`): a " + std::to_string(mib) +
      " MiB recording (I frames 60 KB every 50 frames, P frames 8 KB, audio every 40 ms), medians of " +
      std::to_string(runs) +
      " runs, page cache warm. Ratio = plain-read time / indexing time of the same file in the same run.\n\n"
      "| file | frames | plain read GB/s | indexing GB/s | ratio |\n|---|---|---|---|---|\n";
  for (const Result& r : results) {
    std::snprintf(line, sizeof line, "| %s | %llu (%llu good) | %.2f | %.2f | %.2f |\n", r.label.c_str(),
                  static_cast<unsigned long long>(r.frames), static_cast<unsigned long long>(r.good), r.readGBs,
                  r.indexGBs, r.ratio);
    table += line;
  }
  std::snprintf(line, sizeof line, "\nCRC-32 throughput (`Crc32`, 64 MiB buffer): %.2f GB/s.\n", crcRate);
  table += line;
  std::fputs(table.c_str(), stdout);

  bool ok = results[0].good == results[0].frames && results[1].good == results[1].frames;
  if (!ok) std::fprintf(stderr, "some frames were not indexed with status 0\n");
  if (!writePath.empty() && !jqbench::WriteSection(writePath, "zrav-index", table)) {
    std::fprintf(stderr, "cannot write %s\n", writePath.c_str());
    return 1;
  }
  return ok ? 0 : 1;
}
