// Feeding a ~1 GiB transport stream and a ~1 GiB program stream made by ffmpeg to a
// stream handle in 1 MiB blocks: MB/s, and in the same run on the same file the ratio
// to ffprobe's fastest demux-only mode (`-count_packets`) and to plain sequential
// reading. ffmpeg writes program streams without a map, so their video is dropped as
// the parser's rules say (and ffmpeg's PES do not begin at pictures, which the parser
// needs to end one); the same H.264 pictures laid out as devices do, by our writer,
// show the cost of joining pictures too. The files are made under --dir and removed
// afterwards unless --keep 1.
//
// usage: bench_ps_ts_stream [--dir DIR] [--mib N] [--runs N] [--keep 0|1] [--write docs/PERFORMANCE.md]
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/sp_file.h"
#include "bench/bench_host.h"
#include "bench/bench_index.h"
#include "bench/bench_util.h"
#include "streamparser/core/sp_api.h"
#include "tests/support/h264_sample.h"
#include "tests/support/ps_writer.h"

namespace {

constexpr u32 kBlock = 1048576;
constexpr double kTargetFfprobeRatio = 2.0;
constexpr u32 kClipSeconds = 60;
constexpr u64 kClipBytesPerSecond = 4000000 / 8;  // the clip's target video rate, for the loop count

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

u64 SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<u64>(st.st_size) : 0;
}

bool Run(const std::string& command) {
  std::printf("%s\n", command.c_str());
  std::fflush(stdout);
  return std::system(command.c_str()) == 0;
}

struct Fed {
  u64 bytes = 0;
  u64 video = 0;
  u64 audio = 0;
};

// The whole file through a stream handle in 1 MiB blocks, every record taken.
double FeedSeconds(const std::string& path, Fed* fed) {
  static std::vector<u8> buffer(kBlock);
  CSPFile file;
  if (!file.Open(path.c_str(), 0)) return -1;
  const double t0 = jqbench::NowSeconds();
  const s32 handle = SP_CreateStream(0);
  if (handle == 0) return -1;
  Fed f;
  SP_FRAME_INFO frame;
  for (;;) {
    const u32 n = file.Read(buffer.data(), kBlock);
    if (n == 0) break;
    f.bytes += n;
    SP_InputData(handle, buffer.data(), n);
    while (SP_GetOneFrame(handle, &frame) == SP_OK) {
      if (frame.frameStatus != 0) continue;
      f.video += frame.frameType == 1 ? 1 : 0;
      f.audio += frame.frameType == 2 ? 1 : 0;
    }
  }
  SP_Close(handle);
  const double t = jqbench::NowSeconds() - t0;
  *fed = f;
  return t;
}

// A program stream of the same pictures as our writer lays them out, as devices do: a
// map, then a pack per picture, each picture beginning a PES, with 320-byte G.711 blocks
// between them. The pictures are ffmpeg's H.264 access units, repeated to reach bytes.
bool WriteDeviceStream(const std::string& h264, const std::string& to, u64 bytes) {
  std::vector<jqtest::SampleFrame> units;
  try {
    units = jqtest::SplitH264AccessUnits(jqtest::ReadWholeFile(h264));
  } catch (const std::exception&) {
    return false;
  }
  if (units.empty()) return false;
  std::FILE* out = std::fopen(to.c_str(), "wb");
  if (out == nullptr) return false;
  const std::vector<u8> audio(320, 0xD5);
  bool ok = true;
  u64 written = 0;
  for (u64 k = 0; ok && written < bytes; ++k) {
    jqtest::PsStreamSpec options;
    for (const jqtest::SampleFrame& u : units) {
      options.pictures.push_back(u.bytes);
      options.audio.push_back(audio);
    }
    options.firstPts = static_cast<u32>(90000 + k * units.size() * options.ptsStep);
    const std::vector<u8> chunk = jqtest::WriteProgramStream(options);
    ok = std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
    written += chunk.size();
  }
  return std::fclose(out) == 0 && ok;
}

struct Result {
  std::string label;
  Fed fed;
  u64 ffprobePackets = 0;
  double mbs = 0;
  double readRatio = 0;
  double ffprobeRatio = 0;
  bool ok = true;
};

// Each run: a warm read, the timed plain read, the timed feed, the timed ffprobe.
Result Measure(const std::string& label, const std::string& path, int runs) {
  Result r;
  r.label = label;
  std::vector<double> rates, reads, probes;
  for (int i = 0; i < runs; ++i) {
    u64 bytes = 0;
    jqbench::SequentialReadSeconds(path, &bytes);
    const double tr = jqbench::SequentialReadSeconds(path, &bytes);
    const double tf = FeedSeconds(path, &r.fed);
    const double tp = jqbench::FfprobeSeconds(path, &r.ffprobePackets);
    if (tr <= 0 || tf <= 0 || tp <= 0) r.ok = false;
    rates.push_back(static_cast<double>(r.fed.bytes) / tf / 1e6);
    reads.push_back(tr / tf);
    probes.push_back(tp / tf);
  }
  r.mbs = jqbench::Median(rates);
  r.readRatio = jqbench::Median(reads);
  r.ffprobeRatio = jqbench::Median(probes);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "build/bench-ps-ts";
  std::string writePath;
  u64 mib = 1024;
  int runs = 3;
  bool keep = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--mib")) mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--keep")) keep = std::atoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--write")) writePath = argv[i + 1];
  }
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0 ||
      std::system("ffprobe -version >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "ffmpeg and ffprobe are needed: benchmark skipped\n");
    return 0;
  }
  ::mkdir(dir.c_str(), 0755);
  const std::string clipTs = dir + "/clip.ts";
  const std::string clipPs = dir + "/clip.vob";
  const std::string ts = dir + "/stream.ts";
  const std::string ps = dir + "/stream.vob";
  const std::string psDevice = dir + "/stream_device.mpg";
  const std::string clipH264 = dir + "/clip.h264";
  // A minute of 1280x720 H.264 at about 4 Mbit/s with audio, repeated by stream copy.
  const std::string source =
      " -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
      std::to_string(kClipSeconds) + " -c:v libx264 -preset ultrafast -b:v 4M -g 50 -bf 0 -pix_fmt yuv420p ";
  const u64 loops = (mib << 20) / (kClipSeconds * kClipBytesPerSecond) + 1;
  bool ok = true;
  if (!Exists(ts) || !Exists(psDevice)) {
    ok = ok && Run("ffmpeg -v error -y -nostdin" + source + "-c:a aac -b:a 64k -f mpegts '" + clipTs + "'");
  }
  if (!Exists(ts)) {
    ok = ok && Run("ffmpeg -v error -y -nostdin -stream_loop " + std::to_string(loops - 1) + " -i '" +
                   clipTs + "' -c copy -f mpegts '" + ts + "'");
  }
  if (!Exists(ps)) {
    ok = ok && Run("ffmpeg -v error -y -nostdin" + source + "-c:a mp2 -b:a 64k -f vob '" + clipPs + "'");
    ok = ok && Run("ffmpeg -v error -y -nostdin -stream_loop " + std::to_string(loops - 1) + " -i '" +
                   clipPs + "' -c copy -f vob '" + ps + "'");
  }
  if (ok && !Exists(psDevice)) {
    ok = Run("ffmpeg -v error -y -nostdin -i '" + clipTs + "' -map 0:v -c copy -f h264 '" + clipH264 + "'") &&
         WriteDeviceStream(clipH264, psDevice, mib << 20);
  }
  std::remove(clipH264.c_str());
  std::remove(clipTs.c_str());
  std::remove(clipPs.c_str());
  if (!ok) {
    std::fprintf(stderr, "cannot make the streams in %s\n", dir.c_str());
    return 1;
  }

  const std::vector<Result> results = {
      Measure("MPEG-TS (H.264 + AAC)", ts, runs),
      Measure("MPEG-PS (H.264 + MP2, no map: video dropped)", ps, runs),
      Measure("MPEG-PS as devices lay it out (map, a PES per picture, G.711)", psDevice, runs),
  };
  const u64 sizes[] = {SizeOf(ts), SizeOf(ps), SizeOf(psDevice)};
  if (!keep) {
    std::remove(ts.c_str());
    std::remove(ps.c_str());
    std::remove(psDevice.c_str());
  }

  char line[512];
  std::string table =
      "MPEG-2 stream parsers (`bench_ps_ts_stream`): ffmpeg-made streams of about " + std::to_string(mib) +
      " MiB (1280x720 H.264 at 4 Mbit/s, 25 fps, with audio), fed to a stream handle in 1 MiB blocks, every "
      "record taken; medians of " +
      std::to_string(runs) +
      " runs, page cache warm. Read ratio = plain 1 MiB read time / feeding time; ffprobe ratio = `ffprobe "
      "-v "
      "error -count_packets -show_entries stream=nb_read_packets` time / feeding time, on the same file in "
      "the "
      "same run.\n\n"
      "| stream | MiB | video / audio records | ffprobe packets | MB/s | read ratio | ffprobe ratio |\n"
      "|---|---|---|---|---|---|---|\n";
  bool met = true;
  for (size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    std::snprintf(line, sizeof line, "| %s | %llu | %llu / %llu | %llu | %.0f | %.2f | %.2f |\n",
                  r.label.c_str(), static_cast<unsigned long long>(sizes[i] >> 20),
                  static_cast<unsigned long long>(r.fed.video), static_cast<unsigned long long>(r.fed.audio),
                  static_cast<unsigned long long>(r.ffprobePackets), r.mbs, r.readRatio, r.ffprobeRatio);
    table += line;
    met = met && r.ffprobeRatio >= kTargetFfprobeRatio;
    ok = ok && r.ok;
  }
  std::snprintf(line, sizeof line,
                "\nTarget: at least %.0f x faster than that ffprobe mode on every stream (%s).\n",
                kTargetFfprobeRatio, met ? "met" : "MISSED");
  table += line;
  std::fputs(table.c_str(), stdout);
  if (!writePath.empty() && !jqbench::WriteSection(writePath, "ps-ts-stream", table)) {
    std::fprintf(stderr, "cannot write %s\n", writePath.c_str());
    return 1;
  }
  return ok ? 0 : 1;
}
