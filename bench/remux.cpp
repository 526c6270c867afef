// Remux throughput: `jqfs remux` of a ~1 GiB ZRAV recording to Matroska (index,
// export through the plug-in, writing the file), as a ratio to plain sequential
// reading of the same file in the same run, each remux paired with the read
// right before it.
//
// usage: bench_remux [--dir DIR] [--mib N] [--runs N] [--keep 0|1] [--write docs/PERFORMANCE.md]
// The recording and the output are written in DIR (build/bench-data); the
// recording is removed afterwards unless --keep 1, and reused when it is there.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_jqfs.h"
#include "bench/bench_util.h"
#include "tests/support/h264_sample.h"
#include "tests/support/zrav_writer.h"

namespace {

// The realistic shape of the indexing benchmarks: I frames of 60 KB, P frames of 8 KB.
constexpr size_t kKeyFrameBytes = 60000;
constexpr size_t kDeltaFrameBytes = 8000;
constexpr double kTargetRatio = 0.5;

// A real access unit of the sample, brought to size with a filler-data NAL
// unit, so the output decodes and the frames have the sizes of real ones.
std::vector<u8> PaddedAccessUnit(u32 index, bool key) {
  const std::vector<jqtest::SampleFrame>& frames = jqtest::SampleVideoFrames();
  std::vector<u8> au = frames[index % frames.size()].bytes;
  const size_t want = key ? kKeyFrameBytes : kDeltaFrameBytes;
  if (au.size() + 6 < want) {
    const u8 filler[] = {0, 0, 0, 1, 0x0C};  // filler data (ISO/IEC 14496-10 7.3.2.7)
    au.insert(au.end(), std::begin(filler), std::end(filler));
    au.resize(want - 1, 0xFF);
    au.push_back(0x80);  // rbsp_trailing_bits
  }
  return au;
}

// A plain copy of the file in 1 MiB blocks to a new file: what writing the
// same bytes costs at least. Seconds, or -1.
double PlainCopySeconds(const std::string& from, const std::string& to) {
  static std::vector<char> block(1 << 20);
  std::FILE* in = std::fopen(from.c_str(), "rb");
  std::FILE* out = std::fopen(to.c_str(), "wb");
  const double t0 = jqbench::NowSeconds();
  bool ok = in != nullptr && out != nullptr;
  while (ok) {
    const size_t n = std::fread(block.data(), 1, block.size(), in);
    if (n == 0) break;
    ok = std::fwrite(block.data(), 1, n, out) == n;
  }
  if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  const double t = jqbench::NowSeconds() - t0;
  if (in != nullptr) std::fclose(in);
  std::remove(to.c_str());
  return ok ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = jqbench::Flag(argc, argv, "--dir", "build/bench-data");
  const std::string write = jqbench::Flag(argc, argv, "--write", "");
  const u64 mib = std::strtoull(jqbench::Flag(argc, argv, "--mib", "1024").c_str(), nullptr, 10);
  const int runs = std::atoi(jqbench::Flag(argc, argv, "--runs", "3").c_str());
  const bool keep = jqbench::Flag(argc, argv, "--keep", "0") == "1";
  mkdir(dir.c_str(), 0755);
  const std::string rec = dir + "/remux-" + std::to_string(mib) + "m.zrav";
  const std::string out = dir + "/remux-out.mkv";

  const std::string jqfs = jqbench::JqfsPath();
  if (std::system(("'" + jqfs + "' --help | grep -q '^  remux '").c_str()) != 0) {
    std::printf("jqfs was built without FFmpeg's libraries: no remux to measure\n");
    return 0;
  }
  jqtest::ZravStreamOptions options = jqtest::ZravSampleOptions();
  options.videoPayload = PaddedAccessUnit;
  struct stat st {};
  const bool there = stat(rec.c_str(), &st) == 0 && static_cast<u64>(st.st_size) >= (mib << 20);
  if (!there) std::printf("writing %s ...\n", rec.c_str());
  std::fflush(stdout);
  if (!there && !jqtest::WriteZravFile(rec, options, mib << 20)) {
    std::fprintf(stderr, "cannot write %s\n", rec.c_str());
    return 1;
  }
  std::vector<double> reads, remuxes, ratios, copies, copyRatios;
  bool ok = true;
  u64 bytes = 0;
  for (int i = 0; i < runs && ok; ++i) {
    jqbench::ReadOnce(rec);
    const double tr = jqbench::SequentialReadSeconds(rec, &bytes);
    jqbench::ReadOnce(rec);
    double tm = 0;
    ok = jqbench::RunJqfs(jqfs, {"remux", rec, "-o", out, "--no-progress", "-v", "quiet"}, nullptr, &tm) > 0;
    std::remove(out.c_str());
    jqbench::ReadOnce(rec);
    const double tc = PlainCopySeconds(rec, out);
    ok = ok && tc > 0;
    copies.push_back(static_cast<double>(bytes) / tc / 1e9);
    copyRatios.push_back(tc / tm);
    reads.push_back(static_cast<double>(bytes) / tr / 1e9);
    remuxes.push_back(static_cast<double>(bytes) / tm / 1e9);
    ratios.push_back(tr / tm);
  }
  if (!keep) std::remove(rec.c_str());
  if (!ok) {
    std::fprintf(stderr, "jqfs remux failed on %s\n", rec.c_str());
    return 1;
  }
  const double ratio = jqbench::Median(ratios);
  char body[4096];
  std::snprintf(
      body, sizeof body,
      "Remux (`bench_remux`): `jqfs remux` of a %llu MiB ZRAV recording (25 fps H.264 access units of "
      "the committed sample brought to 60 KB key frames and 8 KB P frames with filler data, 40 ms "
      "G.711 blocks) to Matroska, from the start of jqfs to its exit (indexing, the export through the "
      "plug-in, writing the file), against a plain 1 MiB read of the same file right before it, page "
      "cache warm; medians of %d runs. Plain copy = the same file read and written to a new file in "
      "1 MiB blocks, right after the remux: what writing the bytes costs at least.\n\n"
      "| measure | value |\n|---|---|\n"
      "| plain read | %.2f GB/s |\n| plain copy | %.2f GB/s |\n| remux | %.2f GB/s |\n"
      "| ratio to the read | %.2f |\n| ratio to the copy | %.2f |\n\n"
      "Target: remux at 0.5 x plain reading or faster: %.2f (%s).\n",
      static_cast<unsigned long long>(mib), runs, jqbench::Median(reads), jqbench::Median(copies),
      jqbench::Median(remuxes), ratio, jqbench::Median(copyRatios), ratio,
      ratio >= kTargetRatio ? "met" : "MISSED");
  std::fputs(body, stdout);
  if (!write.empty() && !jqbench::WriteSection(write, "remux", body)) {
    std::fprintf(stderr, "cannot write %s\n", write.c_str());
    return 1;
  }
  return 0;
}
