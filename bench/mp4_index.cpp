// Indexing a ~1 GiB MP4 made by ffmpeg (720p H.264 with 48 kHz stereo AAC), once with
// the movie box after the media data and once before it (+faststart), through
// SP_OpenFileIndex and through the loaded module (StartIndex to OnIndexResult). Each is
// timed against plain sequential reading and ffprobe's fastest demux-only mode on the
// same file in the same run, interleaved. The files are written under the build tree
// and removed afterwards. Then the memory of the sample tables of a 24-hour recording
// (25 pictures a second, a sample per chunk), made by the MP4 writer: the heap the
// movie box, its tables and the sample records take beyond the index entries.
//
// usage: bench_mp4_index [--dir DIR] [--mib N] [--runs N] [--module PATH] [--keep 0|1]
//                        [--write docs/PERFORMANCE.md]
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_index.h"
#include "bench/bench_util.h"
#include "streamparser/mp4/mp4_box_reader.h"
#include "streamparser/mp4/mp4_sample_table.h"
#include "tests/support/mp4_writer.h"
#include "tests/support/test_host.h"

namespace {

constexpr double kTargetFfprobeRatio = 2.0;
constexpr double kTargetBytesPerSample = 64.0;
constexpr u32 kClipSeconds = 20;
constexpr size_t kDaySamples = 25u * 86400u;

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

u64 SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<u64>(st.st_size) : 0;
}

// A 20 s clip, then the clip repeated (no re-encoding) to about mib MiB, with the
// movie box at the end or, with faststart, moved in front of the media data.
bool MakeFile(const std::string& dir, const std::string& path, u64 mib, bool faststart) {
  const std::string clip = dir + "/mp4_clip.mp4";
  if (!Exists(clip)) {
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -t " +
        std::to_string(kClipSeconds) +
        " -ac 2 -c:v libx264 -preset ultrafast -crf 10 -g 50 -bf 0 -pix_fmt yuv420p -c:a aac -b:a 128k '" +
        clip + "'";
    if (std::system(make.c_str()) != 0) return false;
  }
  const u64 clipBytes = SizeOf(clip);
  if (clipBytes == 0) return false;
  const u64 loops = std::max<u64>(1, (mib << 20) / clipBytes);
  const std::string repeat = "ffmpeg -v error -y -stream_loop " + std::to_string(loops - 1) + " -i '" + clip +
                             "' -c copy " + (faststart ? "-movflags +faststart " : "") + "-f mp4 '" + path +
                             "'";
  return std::system(repeat.c_str()) == 0;
}

using Result = jqbench::ContainerIndexResult;

// Heap in use: the arenas and the blocks mapped on their own (large allocations).
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

struct Memory {
  size_t samples = 0;
  double moovPerSample = 0;    // the movie box as loaded
  double tablesPerSample = 0;  // its tables read out
  double mapsPerSample = 0;    // the sample records and key frames
  double indexPerSample = 0;   // the index entries
  double peakPerSample = 0;    // the most held at once beyond the index entries
};

// The steps of CMP4File::Parse on the movie box of a day of video, the heap measured between them.
Memory MeasureDay() {
  std::vector<u8> moov;
  {
    jqtest::Mp4FileSpec options;
    jqtest::Mp4TrackSpec video;
    video.samples.assign(kDaySamples, {});
    std::vector<u32> sync;
    for (size_t k = 0; k < kDaySamples; k += 50) sync.push_back(static_cast<u32>(k + 1));
    video.syncSamples = sync;
    options.tracks = {video};
    const jqtest::Mp4File file = jqtest::BuildMp4(options);
    const u64 at = file.Box("moov");
    moov.assign(file.bytes.begin() + static_cast<std::ptrdiff_t>(at), file.bytes.end());
  }
  // Everything but the loaded movie box is gone: this is the heap before Parse loads it.
  const size_t base = HeapInUse() - moov.capacity();
  const auto held = [&] { return static_cast<double>(HeapInUse() - base); };
  Memory m;
  m.samples = kDaySamples;
  const double n = static_cast<double>(kDaySamples);
  m.moovPerSample = held() / n;
  std::vector<MP4Track> tracks;
  ReadMovieBoxBytes(moov.data(), moov.size(), &tracks);
  double peak = held();
  std::vector<u8>().swap(moov);
  m.tablesPerSample = held() / n;
  MP4Media media;
  media.BuildSampleMaps(tracks);
  peak = std::max(peak, held());
  for (MP4Track& t : tracks) t.sampleTable = MP4SampleTable{};
  m.mapsPerSample = held() / n;
  peak = std::max(peak, held());
  std::vector<MP4IndexEntry> index;
  media.BuildIndex(&index);
  m.indexPerSample = static_cast<double>(index.capacity() * sizeof(MP4IndexEntry)) / n;
  m.peakPerSample = peak / n;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "build/bench-data";
  std::string modulePath = jqbench::DefaultModulePath();
  std::string writePath;
  u64 mib = 1000;
  int runs = 5;
  bool keep = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--mib")) mib = std::max<u64>(16, std::strtoull(argv[i + 1], nullptr, 10));
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--module")) modulePath = argv[i + 1];
    if (!std::strcmp(argv[i], "--keep")) keep = std::atoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--write")) writePath = argv[i + 1];
  }
  const Memory day = MeasureDay();
  char line[1536];
  std::string body;
  const bool haveFfmpeg = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
  if (haveFfmpeg) {
    const bool haveFfprobe = std::system("ffprobe -version >/dev/null 2>&1") == 0;
    ::mkdir(dir.c_str(), 0755);
    const std::string tail = dir + "/mp4_index_" + std::to_string(mib) + "m.mp4";
    const std::string front = dir + "/mp4_index_" + std::to_string(mib) + "m_faststart.mp4";
    for (const auto& [path, faststart] : {std::pair{tail, false}, std::pair{front, true}}) {
      if (Exists(path)) continue;
      std::printf("writing %s ...\n", path.c_str());
      std::fflush(stdout);
      if (!MakeFile(dir, path, mib, faststart)) {
        std::fprintf(stderr, "ffmpeg could not make %s\n", path.c_str());
        return 1;
      }
    }
    std::remove((dir + "/mp4_clip.mp4").c_str());
    jqtest::PluginModule module;
    jqtest::PluginModule* loaded = nullptr;
    if (module.Load(modulePath) && module.Startup() == 0) {
      loaded = &module;
    } else {
      std::fprintf(stderr, "module not loaded (%s): plug-in runs skipped\n", module.Error().c_str());
    }
    std::vector<Result> results;
    results.push_back(
        jqbench::MeasureAgainstFfprobe("movie box at the end", tail, runs, loaded, haveFfprobe));
    results.push_back(
        jqbench::MeasureAgainstFfprobe("movie box in front (+faststart)", front, runs, loaded, haveFfprobe));
    if (loaded != nullptr) module.Cleanup();
    if (!keep) {
      std::remove(tail.c_str());
      std::remove(front.c_str());
    }
    for (const Result& r : results) {
      if (!r.ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
      }
    }
    std::snprintf(
        line, sizeof line,
        "MP4 indexing (`bench_mp4_index`): a %.0f MiB MP4 made by ffmpeg (1280x720 H.264, crf 10, a key "
        "frame "
        "every 50, with 48 kHz stereo AAC at 128 kb/s), %llu samples, once with the movie box after the "
        "media "
        "data and once in front of it, medians of %d rounds, page cache warm. Each round: a warm read, then "
        "plain sequential 1 MiB reads, `SP_OpenFileIndex` (open to the end call; every sample read and made "
        "ready for a decoder), the plug-in (`StartIndex` to `OnIndexResult`) and `ffprobe -v error "
        "-count_packets -show_entries stream=nb_read_packets` (%llu packets) on the same file. Ratios are "
        "time "
        "of the reference / time of ours.\n\n",
        static_cast<double>(results[0].bytes) / 1048576.0, static_cast<unsigned long long>(results[0].frames),
        runs, static_cast<unsigned long long>(results[0].packets));
    body = line;
    body +=
        "| layout | plain read MB/s | SP_OpenFileIndex MB/s | plug-in MB/s | ffprobe MB/s | vs read | vs "
        "ffprobe | plug-in vs ffprobe |\n|---|---|---|---|---|---|---|---|\n";
    for (const Result& r : results) {
      std::snprintf(line, sizeof line, "| %s | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.2f |\n",
                    r.label.c_str(), r.readMBs, r.indexMBs, r.pluginMBs, r.ffprobeMBs, r.readRatio,
                    r.ffprobeRatio, r.pluginFfprobeRatio);
      body += line;
    }
    if (haveFfprobe) {
      const double worst = std::min({results[0].ffprobeRatio, results[1].ffprobeRatio,
                                     loaded != nullptr ? results[0].pluginFfprobeRatio : 1e9,
                                     loaded != nullptr ? results[1].pluginFfprobeRatio : 1e9});
      std::snprintf(line, sizeof line,
                    "\nTarget: at least %.0f x faster than ffprobe's mode: %.2f x at worst (%s).\n\n",
                    kTargetFfprobeRatio, worst, worst >= kTargetFfprobeRatio ? "met" : "MISSED");
      body += line;
    }
  } else {
    body = "MP4 indexing (`bench_mp4_index`): ffmpeg is needed to make the file: skipped.\n\n";
  }
  std::snprintf(
      line, sizeof line,
      "Sample tables of a 24-hour MP4 (`bench_mp4_index`): %zu video samples at 25 a second, one sample "
      "per chunk, a key frame every 50, written by the MP4 writer; the heap (glibc `mallinfo2`) between the "
      "steps of `Parse`, per sample: the movie box as loaded %.1f B, its tables %.1f B, the sample records "
      "%.1f B, the index entries %.1f B. The most held at once beyond the index entries: %.1f B per sample. "
      "Target: at most %.0f B: %s.\n",
      day.samples, day.moovPerSample, day.tablesPerSample, day.mapsPerSample, day.indexPerSample,
      day.peakPerSample, kTargetBytesPerSample,
      day.peakPerSample <= kTargetBytesPerSample ? "met" : "MISSED");
  body += line;
  std::fputs(body.c_str(), stdout);
  if (!writePath.empty() && !jqbench::WriteSection(writePath, "mp4-index", body)) return 1;
  return 0;
}
