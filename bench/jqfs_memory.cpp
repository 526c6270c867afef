// jqfs's memory beside the plug-in's, and how soon `jqfs info` says something.
//
// Memory: peak resident set (getrusage of the child) of a host that only loads
// the module and indexes a recording (the plug-in's own share), against
// `jqfs index --save` and `jqfs info` on the same file, runs interleaved, each
// less a host that indexes a 10 s recording (the process's fixed share);
// bytes per indexed frame, medians.
// Time to the first line: `jqfs info` on an 8 GiB file (a recording at the
// start and at the end, a hole between), from spawn to the first byte on its
// standard output, against the time to its whole output; medians.
//
// usage: bench_jqfs_memory [--dir DIR] [--hours N] [--runs N] [--write docs/PERFORMANCE.md]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_jqfs.h"
#include "bench/bench_util.h"
#include "tests/support/test_host.h"
#include "tests/support/zrav_writer.h"

namespace {

constexpr uint64_t kBigFileBytes = 8ull << 30;
constexpr unsigned kEndsSeconds = 600;  // the recordings at either end of the big file
constexpr unsigned kFirstLineRuns = 9;

// Writes seconds of 25 fps video with audio at the end of f; returns the frames.
uint64_t AppendRecording(std::FILE* f, unsigned seconds) {
  jqtest::ZravStreamBuilder b(jqtest::ZravSampleOptions());
  for (unsigned s = 0; s < seconds; ++s) {
    b.AppendVideo(25);
    if (!b.Drain(f)) return 0;
  }
  return b.FrameOffsets().size();
}

uint64_t WriteRecording(const std::string& path, unsigned seconds) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  const uint64_t frames = AppendRecording(f, seconds);
  std::fclose(f);
  return frames;
}

// The plug-in alone: index path in a child and exit. Peak RSS in bytes.
double PluginAlonePeak(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    jqtest::PluginModule module;
    if (!module.Load(JQ_MODULE_PATH)) _exit(3);
    {
      jqtest::HostInstance instance(&module);
      jqtest::RecordingListener listener;
      instance.Source().SetListener(listener.Interface());
      instance.Source().SetFileName(path.c_str());
      if (instance.Source().StartIndex() != 1) _exit(4);
      const auto r = listener.WaitIndexResult(std::chrono::minutes(30));
      if (!r || r->ok != 1) _exit(5);
      instance.Source().SetListener(nullptr);
    }
    _exit(0);
  }
  int status = 0;
  struct rusage ru = {};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(ru.ru_maxrss) * 1024;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp", write;
  unsigned hours = 24, runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") dir = argv[i + 1];
    if (a == "--hours") hours = static_cast<unsigned>(std::atoi(argv[i + 1]));
    if (a == "--runs") runs = static_cast<unsigned>(std::atoi(argv[i + 1]));
    if (a == "--write") write = argv[i + 1];
  }
  const std::string small = dir + "/jqfs_memory_small.zrav";
  const std::string rec = dir + "/jqfs_memory_rec.zrav";
  const std::string saved = dir + "/jqfs_memory_rec.jqidx";
  const std::string big = dir + "/jqfs_memory_8g.zrav";
  const uint64_t smallFrames = WriteRecording(small, 10);
  const uint64_t frames = WriteRecording(rec, hours * 3600);
  if (smallFrames == 0 || frames == 0) {
    std::fprintf(stderr, "could not write the recordings in %s\n", dir.c_str());
    return 1;
  }
  const double perFrame = static_cast<double>(frames - smallFrames);

  std::vector<double> plugin, save, info, index;
  for (unsigned r = 0; r < runs; ++r) {
    jqbench::ReadOnce(rec);
    const double base = PluginAlonePeak(small);
    const double alone = PluginAlonePeak(rec);
    const double baseJqfs = jqbench::RunJqfs(jqbench::JqfsPath(), {"index", small, "--save", saved});
    const double withSave = jqbench::RunJqfs(jqbench::JqfsPath(), {"index", rec, "--save", saved});
    const double baseInfo = jqbench::RunJqfs(jqbench::JqfsPath(), {"info", small});
    const double infoPeak = jqbench::RunJqfs(jqbench::JqfsPath(), {"info", rec});
    const double baseIndex = jqbench::RunJqfs(jqbench::JqfsPath(), {"index", small});
    const double indexPeak = jqbench::RunJqfs(jqbench::JqfsPath(), {"index", rec});
    if (base < 0 || alone < 0 || baseJqfs < 0 || withSave < 0 || baseInfo < 0 || infoPeak < 0 ||
        indexPeak < 0) {
      std::fprintf(stderr, "a run failed\n");
      return 1;
    }
    plugin.push_back((alone - base) / perFrame);
    save.push_back((withSave - baseJqfs) / perFrame);
    info.push_back((infoPeak - baseInfo) / perFrame);
    index.push_back((indexPeak - baseIndex) / perFrame);
  }

  // The 8 GiB file: a recording at each end, a hole between.
  {
    std::FILE* f = std::fopen(big.c_str(), "wb");
    if (f == nullptr || AppendRecording(f, kEndsSeconds) == 0) return 1;
    std::fclose(f);
    const uint64_t tail = std::filesystem::file_size(small) * kEndsSeconds / 10;
    std::filesystem::resize_file(big, kBigFileBytes - tail);
    f = std::fopen(big.c_str(), "ab");
    if (f == nullptr || AppendRecording(f, kEndsSeconds) == 0) return 1;
    std::fclose(f);
  }
  // The whole output once (the scan of 8 GiB), the first line in runs
  // interrupted as soon as it is there.
  std::vector<double> firstLine, whole;
  for (unsigned r = 0; r < kFirstLineRuns + 1; ++r) {
    double first = 0, all = 0;
    if (jqbench::RunJqfs(jqbench::JqfsPath(), {"info", big}, &first, &all, r > 0) < 0) {
      std::fprintf(stderr, "info on the 8 GiB file failed\n");
      return 1;
    }
    firstLine.push_back(first * 1000);
    if (r == 0) whole.push_back(all * 1000);
  }
  const double bigGiB = static_cast<double>(std::filesystem::file_size(big)) / (1 << 30);
  std::filesystem::remove(small);
  std::filesystem::remove(rec);
  std::filesystem::remove(saved);
  std::filesystem::remove(big);

  const double p = jqbench::Median(plugin);
  const double s = jqbench::Median(save);
  char body[4096];
  std::snprintf(
      body, sizeof body,
      "jqfs memory and first line (`bench_jqfs_memory`): a %u-hour ZRAV recording (25 fps video, 40 ms audio "
      "blocks, %llu index entries); peak resident set of each child (getrusage) less that of the same run on "
      "a "
      "10 s recording, per indexed frame, medians of %u interleaved runs. \"Plug-in alone\" is a host that "
      "only "
      "loads the module and indexes. The first line is timed from spawn to the first byte on jqfs's standard "
      "output, on a %.1f GiB file (%u s recordings at both ends, a hole between), median of %u runs (each "
      "interrupted once the line is there, the whole output from one more run).\n\n"
      "| measure | value | target |\n|---|---|---|\n"
      "| plug-in alone | %.0f B/frame | |\n"
      "| `jqfs index --save` | %.0f B/frame (%+.0f beside the plug-in) | at most +120 (%s) |\n"
      "| `jqfs index` | %.0f B/frame | |\n"
      "| `jqfs info` | %.0f B/frame | |\n"
      "| `jqfs info`, first line | %.1f ms | within 10 ms (%s) |\n"
      "| `jqfs info`, whole output | %.0f ms | |\n\n"
      "GetIndex hands out only whole prefixes of the index, so a host that reads every entry holds one "
      "120-byte-a-frame block beside the plug-in while it reads; jqfs holds no other copy (for `--save` the "
      "block "
      "is the output file's own pages, summaries are taken in one pass over it). It is taken once the "
      "plug-in's "
      "queue has stopped growing, so the peak can stay below the plug-in's share plus 120.\n",
      hours, static_cast<unsigned long long>(frames), runs, bigGiB, kEndsSeconds, kFirstLineRuns + 1, p, s,
      s - p, s - p <= 120 ? "met" : "MISSED", jqbench::Median(index), jqbench::Median(info),
      jqbench::Median(firstLine), jqbench::Median(firstLine) <= 10 ? "met" : "MISSED",
      jqbench::Median(whole));
  std::fputs(body, stdout);
  if (!write.empty() && !jqbench::WriteSection(write, "jqfs-memory", body)) return 1;
  return 0;
}
