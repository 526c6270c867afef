// Indexing a recording of small frames through the loaded module: real 352x288
// H.264 at about 400 bytes a frame with 40 ms blocks of 8 kHz A-law, as the
// committed samples give them, repeated for HOURS hours. Frames per second from
// StartIndex to OnIndexResult, against ffprobe's fastest demux-only pass
// (`-count_packets`) over the same payload remuxed by ffmpeg to MPEG-TS, timed
// in the same run, interleaved. Skips the comparison when ffmpeg or ffprobe is
// missing.
//
// usage: bench_small_frames [--dir DIR] [--hours N] [--runs N] [--module PATH] [--keep 0|1]
//                           [--write docs/PERFORMANCE.md]
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_index.h"
#include "bench/bench_util.h"
#include "tests/support/test_host.h"
#include "tests/support/zrav_writer.h"

namespace {

using jqbench::FfprobeSeconds;

constexpr double kTargetFramesPerSecond = 5e6;
constexpr double kTargetFfprobeRatio = 2.0;
constexpr u32 kSampleSeconds = 4;  // each committed sample holds 4 s (100 pictures, 100 audio blocks)

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sample repeated copies times, as one raw stream.
bool WriteRepeated(const std::string& from, const std::string& to, u64 copies) {
  const std::vector<char> bytes = ReadAll(from);
  if (bytes.empty()) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  for (u64 i = 0; i < copies && out; ++i) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/jqfs-bench";
  std::string modulePath = jqbench::DefaultModulePath();
  std::string writePath;
  u64 hours = 4;
  int runs = 5;
  bool keep = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--hours")) hours = std::max<u64>(1, std::strtoull(argv[i + 1], nullptr, 10));
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--module")) modulePath = argv[i + 1];
    if (!std::strcmp(argv[i], "--keep")) keep = std::atoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--write")) writePath = argv[i + 1];
  }
  ::mkdir(dir.c_str(), 0755);
  const std::string zrav = dir + "/small_frames_" + std::to_string(hours) + "h.zrav";
  const std::string ts = dir + "/small_frames_" + std::to_string(hours) + "h.ts";
  const u64 copies = hours * 3600 / kSampleSeconds;

  // The recording: one GOP of 25 pictures a second with their audio, for the whole time.
  if (!Exists(zrav)) {
    std::printf("writing %s ...\n", zrav.c_str());
    std::fflush(stdout);
    std::FILE* f = std::fopen(zrav.c_str(), "wb");
    if (f == nullptr) return 1;
    jqtest::ZravStreamBuilder builder(jqtest::ZravSampleOptions());
    bool ok = true;
    for (u64 s = 0; ok && s < hours * 3600; ++s) {
      builder.AppendVideo(25);
      ok = builder.Drain(f);
    }
    if (std::fclose(f) != 0 || !ok) return 1;
  }
  // The same payload in MPEG-TS, remuxed by ffmpeg without re-encoding.
  const bool haveTools = std::system("ffmpeg -version >/dev/null 2>&1") == 0 &&
                         std::system("ffprobe -version >/dev/null 2>&1") == 0;
  const std::string video = dir + "/small_frames.h264";
  const std::string audio = dir + "/small_frames.alaw";
  if (haveTools && !Exists(ts)) {
    std::printf("writing %s ...\n", ts.c_str());
    std::fflush(stdout);
    const std::string data = JQ_TEST_DATA_DIR;
    if (!WriteRepeated(data + "/sample_352x288_25fps.h264", video, copies) ||
        !WriteRepeated(data + "/sample_8k_mono.alaw", audio, copies)) {
      return 1;
    }
    const std::string command = "ffmpeg -v error -y -framerate 25 -f h264 -i '" + video +
                                "' -f alaw -ar 8000 -ac 1 -i '" + audio +
                                "' -map 0:v -map 1:a -c copy -f mpegts '" + ts + "'";
    if (std::system(command.c_str()) != 0) return 1;
    std::remove(video.c_str());
    std::remove(audio.c_str());
  }

  jqtest::PluginModule module;
  if (!module.Load(modulePath) || module.Startup() != 0) {
    std::fprintf(stderr, "cannot load %s: %s\n", modulePath.c_str(), module.Error().c_str());
    return 1;
  }
  // One untimed round: the page cache and the module's lazily built tables.
  u32 entries = 0;
  u64 packets = 0;
  jqbench::PluginIndexSeconds(&module, zrav, std::chrono::minutes(10), &entries);
  if (haveTools) jqbench::FfprobeSeconds(ts, &packets);
  std::vector<double> ours, theirs;
  bool ok = true;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(jqbench::PluginIndexSeconds(&module, zrav, std::chrono::minutes(10), &entries));
    if (haveTools) theirs.push_back(jqbench::FfprobeSeconds(ts, &packets));
    ok = ok && ours.back() > 0 && (!haveTools || theirs.back() > 0);
  }
  module.Cleanup();
  if (!keep) {
    std::remove(zrav.c_str());
    std::remove(ts.c_str());
  }
  if (!ok) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }

  const double oursS = jqbench::Median(ours);
  const double rate = entries / oursS;
  char buf[2048];
  std::string body;
  std::snprintf(
      buf, sizeof buf,
      "Small frames (`bench_small_frames`): a %llu h ZRAV recording of the committed samples (352x288 "
      "H.264 at about 400 bytes a picture, 25 fps, and 40 ms blocks of 8 kHz A-law), %u index entries, "
      "StartIndex to OnIndexResult through the loaded module, median of %d runs, page cache warm, TZ as "
      "the environment has it. ffprobe = `ffprobe -v error -count_packets -show_entries "
      "stream=nb_read_packets` over the same payload remuxed by ffmpeg to MPEG-TS (`-c copy`), "
      "interleaved with ours; its packets are ffmpeg's (the audio in larger blocks).\n\n",
      static_cast<unsigned long long>(hours), entries, runs);
  body += buf;
  body += "| subject | seconds | frames or packets | per second |\n|---|---|---|---|\n";
  std::snprintf(buf, sizeof buf, "| plug-in | %.3f | %u | %.2f million |\n", oursS, entries, rate / 1e6);
  body += buf;
  double ratio = 0;
  if (haveTools) {
    const double theirsS = jqbench::Median(theirs);
    ratio = theirsS / oursS;
    std::snprintf(buf, sizeof buf, "| ffprobe, MPEG-TS | %.3f | %llu | %.2f million |\n", theirsS,
                  static_cast<unsigned long long>(packets), packets / theirsS / 1e6);
    body += buf;
  }
  std::snprintf(buf, sizeof buf, "\nTargets: at least %.0f million frames a second: %.2f million (%s)",
                kTargetFramesPerSecond / 1e6, rate / 1e6, rate >= kTargetFramesPerSecond ? "met" : "MISSED");
  body += buf;
  if (haveTools) {
    std::snprintf(buf, sizeof buf, "; at least %.0f x ffprobe's time on the same payload: %.2f x (%s).\n",
                  kTargetFfprobeRatio, ratio, ratio >= kTargetFfprobeRatio ? "met" : "MISSED");
  } else {
    std::snprintf(buf, sizeof buf, "; ffprobe comparison skipped (ffmpeg or ffprobe missing).\n");
  }
  body += buf;
  std::fputs(body.c_str(), stdout);
  if (!writePath.empty() && !jqbench::WriteSection(writePath, "small-frames", body)) return 1;
  return 0;
}
