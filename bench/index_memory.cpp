// Memory of a 24-hour index (25 fps video, audio every 40 ms: 4.32 million
// frames), per indexed frame, and what the compact queue costs in speed.
//
// Queue alone: a child process pushes the entries the scanner would report
// into the frame queue, and in another child into the full records the queue
// held before (blocks of JQ_INDEX_ENTRY and the key-frame map, under a lock):
// growth of the peak resident set (VmHWM) per entry, and push time per entry.
// Through the module: a child host loads the module and indexes a 24-hour ZRAV
// recording written under --dir (removed afterwards); its peak resident set
// (getrusage) less that of the same run on a 10 s recording, per indexed frame,
// and the time from StartIndex to OnIndexResult. The same for `jqfs index
// --save`. With --before-module / --before-jqfs the build before the compact
// queue is measured in the same run, interleaved, and the ratios are given.
//
// usage: bench_index_memory [--dir DIR] [--hours N] [--runs N] [--before-module PATH]
//                           [--before-jqfs PATH] [--write docs/PERFORMANCE.md]
//
// On Windows (a 32-bit process) only the run through the module is measured:
// each index runs in a child process of this program, which reports the heap
// in use (HeapWalk), its private usage and committed private memory while the
// instance holds the index, and its peak working set (GetProcessMemoryInfo);
// the table goes to its own section.
//
// usage on Windows: bench_index_memory [--dir DIR] [--hours N] [--runs N] [--module PATH]
//                                      [--write docs/PERFORMANCE.md]
#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/jq_mutex.h"
#include "bench/bench_host.h"
#if !defined(_WIN32)
#include "bench/bench_jqfs.h"
#endif
#include "bench/bench_platform.h"
#include "bench/bench_util.h"
#include "plugin/frame_info.h"
#include "plugin/frame_queue.h"
#include "plugin/index_entry_store.h"
#include "tests/support/test_host.h"
#include "tests/support/zrav_writer.h"

namespace {

constexpr u32 kFps = 25;

#if !defined(_WIN32)
constexpr u32 kT0 = 1499080237;  // 2017-07-03 11:10:37 UTC

// The entries of seconds of recording, as the scanner reports a ZRAV file's:
// a key frame every second, a picture every 40 ms, an audio block after each.
class EntrySource {
 public:
  explicit EntrySource(u64 seconds) : frames_(seconds * kFps * 2) {}
  u64 Frames() const { return frames_; }
  void Fill(u64 i, JQ_INDEX_ENTRY* e) {
    const u64 picture = i / 2;
    const bool audio = i % 2 == 1;
    const u32 t = kT0 + static_cast<u32>(picture / kFps);
    if (t != dayTime_) {
      const time_t tt = t;
      gmtime_r(&tt, &tm_);
      dayTime_ = t;
    }
    *e = JQ_INDEX_ENTRY{};
    JQ_FRAME_INFO& f = e->info;
    f.size = 252;
    f.year = static_cast<u32>(tm_.tm_year + 1900);
    f.month = static_cast<u32>(tm_.tm_mon + 1);
    f.day = static_cast<u32>(tm_.tm_mday);
    f.hour = static_cast<u32>(tm_.tm_hour);
    f.minute = static_cast<u32>(tm_.tm_min);
    f.second = static_cast<u32>(tm_.tm_sec);
    f.time = e->time = t;
    e->fileOffset = offset_;
    e->headerLength = audio ? 28 : 36;
    if (audio) {
      f.frameType = 2;
      f.encodeType = 14;
      f.frameLength = 356;
      f.payloadLength = 320;
      f.frameSeq = static_cast<u32>(picture);
      f.sampleRate = 8000;
      f.bitsPerSample = 16;
      f.channels = 1;
    } else {
      const bool key = picture % kFps == 0;
      f.frameType = 1;
      f.frameSubType = key ? 0 : 1;
      f.encodeType = 2;
      f.frameLength = key ? 1544 : 432;
      f.payloadLength = f.frameLength - 44;
      f.frameSeq = static_cast<u32>(picture);
      f.scanMode = 2;
      f.frameRate = kFps;
      f.width = 352;
      f.height = 288;
    }
    offset_ += f.frameLength;
  }

 private:
  u64 frames_;
  u64 offset_ = 0;
  u32 dayTime_ = 0;
  std::tm tm_{};
};

// What the queue held before: a full record per frame in blocks, and the key-frame map.
class FullRecords {
 public:
  void Push(const JQ_INDEX_ENTRY& e) {
    JQ_SOFT_BASE::CJQAutoMutexLock guard(&lock_);
    if (!haveKey_ && e.info.frameType == 1 && e.info.frameSubType != 0) return;
    if (!entries_.PushBack(e)) return;
    if (HasValidDate(e.info)) lastTime_ = e.time;
    if (IsVideoKeyFrame(e.info)) {
      keys_[lastTime_] = static_cast<s32>(entries_.size() - 1);
      haveKey_ = true;
    }
  }

 private:
  JQ_SOFT_BASE::CJQMutex lock_;
  CBlockStore<JQ_INDEX_ENTRY, 1024> entries_;
  std::map<u32, s32> keys_;
  u32 lastTime_ = 0;
  bool haveKey_ = false;
};

double PeakResidentBytes() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmHWM:") {
      double kib = 0;
      in >> kib;
      return kib * 1024;
    }
    in.ignore(1 << 16, '\n');
  }
  return -1;
}

struct ChildResult {
  double bytes = -1;  // per frame, or peak bytes
  double seconds = -1;
};

// Runs fn in a child; fn's two numbers come back through a pipe.
template <typename Fn>
ChildResult InChild(Fn fn, double* peak = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const ChildResult r = fn();
    const ssize_t n = write(fds[1], &r, sizeof r);
    _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 3);
  }
  close(fds[1]);
  ChildResult r;
  const ssize_t n = read(fds[0], &r, sizeof r);
  close(fds[0]);
  int status = 0;
  struct rusage ru = {};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      n != static_cast<ssize_t>(sizeof r)) {
    return {};
  }
  if (peak != nullptr) *peak = static_cast<double>(ru.ru_maxrss) * 1024;
  return r;
}

// Pushes every entry of source into sink: growth of the peak resident set and the time, per entry.
template <typename Push>
ChildResult PushAll(u64 seconds, Push push) {
  EntrySource source(seconds);
  JQ_INDEX_ENTRY e;
  const double before = PeakResidentBytes();
  const double t0 = jqbench::NowSeconds();
  for (u64 i = 0; i < source.Frames(); ++i) {
    source.Fill(i, &e);
    push(e);
  }
  const double t = jqbench::NowSeconds() - t0;
  const double frames = static_cast<double>(source.Frames());
  return {(PeakResidentBytes() - before) / frames, t / frames * 1e9};
}

// A host that loads module and indexes path; its peak resident set in *peak.
ChildResult IndexInChild(const std::string& module, const std::string& path, double* peak) {
  return InChild(
      [&]() -> ChildResult {
        jqtest::PluginModule m;
        if (!m.Load(module)) return {};
        const double s = jqbench::PluginIndexSeconds(&m, path, std::chrono::minutes(30));
        return {0, s};
      },
      peak);
}

#endif

u64 WriteRecording(const std::string& path, unsigned seconds) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  jqtest::ZravStreamOptions o;
  o.keyFrameBytes = 1500;
  o.deltaFrameBytes = 400;
  jqtest::ZravStreamBuilder b(o);
  bool ok = true;
  for (unsigned s = 0; s < seconds && ok; ++s) {
    b.AppendVideo(kFps);
    ok = b.Drain(f);
  }
  ok = std::fclose(f) == 0 && ok;
  return ok ? b.FrameOffsets().size() : 0;
}

#if !defined(_WIN32)
// One subject through the module: its figures per frame, medians over the runs.
struct Subject {
  std::string module, jqfs;
  std::vector<double> plugin, seconds, save;
};
#endif

std::string Fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

#if defined(_WIN32)
// What a child reports about one index run through the module.
struct ChildIndex {
  double seconds = -1;        // StartIndex to OnIndexResult
  double entries = 0;         // index entries the instance held (GetIndex)
  double heap = 0;            // heap in use while the index is held
  double privateBytes = 0;    // PagefileUsage (the commit charge) while the index is held
  double committed = 0;       // committed private memory while the index is held
  double peakWorkingSet = 0;  // up to OnIndexResult
  double baseHeap = 0;        // heap in use before the module was loaded
};

// The child: loads the module, starts it, indexes path on one instance and
// writes its figures to out. Exit code 0 on success.
int RunChildIndex(const std::string& module, const std::string& path, const std::string& out) {
  ChildIndex r;
  r.baseHeap = jqbench::HeapInUse();
  jqtest::PluginModule m;
  if (!m.Load(module) || m.Startup() != 0) return 2;
  bool ok = false;
  {
    jqtest::HostInstance instance(&m);
    jqtest::RecordingListener listener;
    if (instance.ok()) {
      instance.Source().SetListener(listener.Interface());
      instance.Source().SetFileName(path.c_str());
      const double t0 = jqbench::NowSeconds();
      if (instance.Source().StartIndex() == 1) {
        const auto result = listener.WaitIndexResult(std::chrono::minutes(30));
        r.seconds = jqbench::NowSeconds() - t0;
        ok = result && result->ok == 1;
      }
      // Taken before GetIndex, which the Linux run does not call either.
      r.heap = jqbench::HeapInUse();
      const jqbench::ProcessMemory held = jqbench::ProcessMemoryNow();
      r.privateBytes = held.pagefileUsage;
      r.peakWorkingSet = held.peakWorkingSet;
      r.committed = jqbench::CommittedPrivateBytes();
      u32 size = 0;
      if (instance.Source().GetIndex(nullptr, &size) == 1 && size >= 40) r.entries = (size - 40) / 120;
      instance.Source().StopIndex();
      instance.Destroy();
    }
  }
  m.Cleanup();
  std::FILE* f = std::fopen(out.c_str(), "w");
  if (f == nullptr) return 3;
  std::fprintf(f, "%.3f %.0f %.0f %.0f %.0f %.0f %.0f\n", r.seconds, r.entries, r.heap, r.privateBytes,
               r.committed, r.peakWorkingSet, r.baseHeap);
  return std::fclose(f) == 0 && ok ? 0 : 4;
}

// Indexes path in a child process; its figures, or seconds = -1 on failure.
ChildIndex IndexInChild(const std::string& module, const std::string& path, const std::string& out) {
  ChildIndex r;
  std::remove(out.c_str());
  if (jqbench::RunSelf({"--child-index", module, path, out}) != 0) return r;
  std::FILE* f = std::fopen(out.c_str(), "r");
  if (f == nullptr) return r;
  ChildIndex read;
  const int n = std::fscanf(f, "%lf %lf %lf %lf %lf %lf %lf", &read.seconds, &read.entries, &read.heap,
                            &read.privateBytes, &read.committed, &read.peakWorkingSet, &read.baseHeap);
  std::fclose(f);
  std::remove(out.c_str());
  return n == 7 ? read : r;
}

// Reads path once so that the timed index does not wait for the disk.
void ReadOnce(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return;
  static char buf[1 << 20];
  while (std::fread(buf, 1, sizeof buf, f) == sizeof buf) {
  }
  std::fclose(f);
}

std::string MiB(double bytes) { return Fmt("%.1f MiB", bytes / 1048576); }

int Win32Main(int argc, char** argv) {
  using jqbench::Flag;
  if (argc == 5 && std::strcmp(argv[1], "--child-index") == 0)
    return RunChildIndex(argv[2], argv[3], argv[4]);
  const std::string self = jqbench::SelfPath();
  const std::string dir = Flag(argc, argv, "--dir", std::filesystem::path(self).parent_path().string());
  const std::string write = Flag(argc, argv, "--write", "");
  const std::string module = Flag(argc, argv, "--module", jqbench::DefaultModulePath());
  const unsigned hours = static_cast<unsigned>(std::atoi(Flag(argc, argv, "--hours", "24").c_str()));
  const unsigned runs = static_cast<unsigned>(std::atoi(Flag(argc, argv, "--runs", "3").c_str()));
  const u64 seconds = static_cast<u64>(hours) * 3600;

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string small = dir + "/index_memory_small.zrav";
  const std::string rec = dir + "/index_memory_rec.zrav";
  const std::string out = dir + "/index_memory_child.txt";
  const u64 smallFrames = WriteRecording(small, 10);
  const u64 frames = WriteRecording(rec, static_cast<unsigned>(seconds));
  if (smallFrames == 0 || frames == 0) {
    std::fprintf(stderr, "could not write the recordings in %s\n", dir.c_str());
    return 1;
  }
  const double fileGiB = static_cast<double>(std::filesystem::file_size(rec)) / (1 << 30);
  const double perFrame = static_cast<double>(frames - smallFrames);
  std::vector<double> heapPerFrame, peakPerFrame, times, peaks, heaps, privates, committed;
  double entries = 0;
  bool ok = true;
  for (unsigned r = 0; r < runs && ok; ++r) {
    ReadOnce(rec);
    const ChildIndex b = IndexInChild(module, small, out);
    const ChildIndex i = IndexInChild(module, rec, out);
    if (b.seconds < 0 || i.seconds < 0) {
      std::fprintf(stderr, "indexing through %s failed\n", module.c_str());
      ok = false;
      break;
    }
    heapPerFrame.push_back((i.heap - b.heap) / perFrame);
    peakPerFrame.push_back((i.peakWorkingSet - b.peakWorkingSet) / perFrame);
    times.push_back(i.seconds);
    peaks.push_back(i.peakWorkingSet);
    heaps.push_back(i.heap);
    privates.push_back(i.privateBytes);
    committed.push_back(i.committed);
    entries = i.entries;
  }
  std::filesystem::remove(small, ec);
  std::filesystem::remove(rec, ec);
  if (!ok) return 1;

  constexpr double kUserSpace = 2.0 * 1073741824;
  const double heap = jqbench::Median(heapPerFrame);
  const double peakFrame = jqbench::Median(peakPerFrame);
  const double peak = jqbench::Median(peaks);
  const double held = jqbench::Median(committed);
  std::string body =
      "A 24-hour index, 32-bit Windows build (`bench_index_memory.exe` loading `JQ_FileSource.dll`), "
      "measured under wine 8 on this Linux machine (" +
      std::to_string(jqbench::ProcessorCount()) + " processors): " + std::to_string(hours) +
      " h at 25 fps with an audio block every 40 ms, " + std::to_string(frames) +
      " index entries. Each index runs in its own child process (one wine process), which loads the DLL, "
      "calls JQFS_Startup and indexes a ZRAV recording of that length " +
      Fmt("(%.2f GiB", fileGiB) +
      ", written and removed by the bench) on one instance from StartIndex to OnIndexResult. While the "
      "instance holds the index the child takes the heap in use (busy blocks of every heap, HeapWalk), its "
      "private bytes (GetProcessMemoryInfo PagefileUsage; under wine 8 the anonymous resident pages, as "
      "PrivateUsage reads 0 there) and its committed private memory (VirtualQuery over the address "
      "space); its PeakWorkingSetSize up to then (under wine the Linux VmHWM; wine's PeakPagefileUsage is "
      "only the current PagefileUsage, not a peak, so it is not used). Per "
      "frame: the figure less that of the same run on a 10 s recording, divided by the frames between "
      "them. The queue-alone rows and `jqfs index --save` of the Linux table are not measured here. "
      "Medians of " +
      std::to_string(runs) + " runs.\n\n";
  body += "| measure | value | target |\n|---|---|---|\n";
  body += "| plug-in, peak working set per indexed frame | " + Fmt("%.1f B/frame", peakFrame) +
          " | at most 64 (" + (peakFrame <= 64 ? "met" : "MISSED") + ") |\n";
  body += "| plug-in, heap in use per indexed frame, index held | " + Fmt("%.1f B/frame", heap) + " | |\n";
  body += "| index entries the instance held (GetIndex) | " + Fmt("%.0f", entries) + " | |\n";
  body += "| process peak working set, " + std::to_string(hours) + "-h run | " + MiB(peak) +
          " | below 2 GiB (" + (peak < kUserSpace ? "met" : "MISSED") + ") |\n";
  body += "| heap in use, index held | " + MiB(jqbench::Median(heaps)) + " | |\n";
  body += "| private bytes (PagefileUsage), index held | " + MiB(jqbench::Median(privates)) + " | |\n";
  body += "| committed private memory, index held | " + MiB(held) + " | below 2 GiB (" +
          (held < kUserSpace ? "met" : "MISSED") + ") |\n";
  body += "| StartIndex to OnIndexResult | " + Fmt("%.2f s", jqbench::Median(times)) + " | |\n";
  std::fputs(body.c_str(), stdout);
  if (!write.empty() && !jqbench::WriteSection(write, "win32-index-memory", body)) return 1;
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  return Win32Main(argc, argv);
#else
  using jqbench::Flag;
  const std::string dir =
      Flag(argc, argv, "--dir", std::filesystem::read_symlink("/proc/self/exe").parent_path());
  const std::string write = Flag(argc, argv, "--write", "");
  const std::string beforeModule = Flag(argc, argv, "--before-module", "");
  const std::string beforeJqfs = Flag(argc, argv, "--before-jqfs", "");
  const unsigned hours = static_cast<unsigned>(std::atoi(Flag(argc, argv, "--hours", "24").c_str()));
  const unsigned runs = static_cast<unsigned>(std::atoi(Flag(argc, argv, "--runs", "3").c_str()));
  const u64 seconds = static_cast<u64>(hours) * 3600;

  // The queue alone, interleaved with the full records.
  std::vector<double> compactBytes, compactNs, fullBytes, fullNs;
  size_t descriptions = 0, whole = 0;
  for (unsigned r = 0; r < runs; ++r) {
    const ChildResult c = InChild([&] {
      CFrameQueue q;
      return PushAll(seconds, [&](const JQ_INDEX_ENTRY& e) { q.Push(&e); });
    });
    const ChildResult f = InChild([&] {
      FullRecords records;
      return PushAll(seconds, [&](const JQ_INDEX_ENTRY& e) { records.Push(e); });
    });
    if (c.bytes < 0 || f.bytes < 0) {
      std::fprintf(stderr, "a queue run failed\n");
      return 1;
    }
    compactBytes.push_back(c.bytes);
    compactNs.push_back(c.seconds);
    fullBytes.push_back(f.bytes);
    fullNs.push_back(f.seconds);
  }
  {
    CFrameQueue q;
    EntrySource source(3600);
    JQ_INDEX_ENTRY e;
    for (u64 i = 0; i < source.Frames(); ++i) {
      source.Fill(i, &e);
      q.Push(&e);
    }
    descriptions = q.DescriptionCount();
    whole = q.WholeCount();
  }

  // Through the module and jqfs.
  const std::string small = dir + "/index_memory_small.zrav";
  const std::string rec = dir + "/index_memory_rec.zrav";
  const std::string saved = dir + "/index_memory_rec.jqidx";
  const u64 smallFrames = WriteRecording(small, 10);
  const u64 frames = WriteRecording(rec, static_cast<unsigned>(seconds));
  if (smallFrames == 0 || frames == 0) {
    std::fprintf(stderr, "could not write the recordings in %s\n", dir.c_str());
    return 1;
  }
  const double fileGiB = static_cast<double>(std::filesystem::file_size(rec)) / (1 << 30);
  const double perFrame = static_cast<double>(frames - smallFrames);
  std::vector<Subject> subjects = {{jqbench::DefaultModulePath(), jqbench::JqfsPath(), {}, {}, {}}};
  if (!beforeModule.empty()) subjects.push_back({beforeModule, beforeJqfs, {}, {}, {}});
  for (unsigned r = 0; r < runs; ++r) {
    for (Subject& s : subjects) {
      double base = 0, peak = 0;
      jqbench::ReadOnce(rec);
      const ChildResult b = IndexInChild(s.module, small, &base);
      const ChildResult i = IndexInChild(s.module, rec, &peak);
      if (b.seconds < 0 || i.seconds < 0) {
        std::fprintf(stderr, "indexing through %s failed\n", s.module.c_str());
        return 1;
      }
      s.plugin.push_back((peak - base) / perFrame);
      s.seconds.push_back(i.seconds);
      if (!s.jqfs.empty()) {
        const double baseJqfs =
            jqbench::RunJqfs(s.jqfs, {"--module", s.module, "index", small, "--save", saved});
        const double withSave =
            jqbench::RunJqfs(s.jqfs, {"--module", s.module, "index", rec, "--save", saved});
        if (baseJqfs < 0 || withSave < 0) {
          std::fprintf(stderr, "%s index --save failed\n", s.jqfs.c_str());
          return 1;
        }
        s.save.push_back((withSave - baseJqfs) / perFrame);
      }
    }
  }
  std::filesystem::remove(small);
  std::filesystem::remove(rec);
  std::filesystem::remove(saved);

  const Subject& now = subjects[0];
  const double plugin = jqbench::Median(now.plugin);
  const double save = jqbench::Median(now.save);
  std::string body =
      "A 24-hour index (`bench_index_memory`): " + std::to_string(hours) +
      " h at 25 fps with an audio block every 40 ms, " + std::to_string(frames) +
      " index entries. Queue alone: peak resident set (VmHWM) growth per entry while a child pushes the "
      "entries the scanner reports, against the full records the queue kept before (blocks of "
      "`JQ_INDEX_ENTRY` and the key-frame map), and the push time. Through the module: peak resident set "
      "(getrusage) of a child host that loads the module and indexes a ZRAV recording of that length " +
      Fmt("(%.2f GiB", fileGiB) +
      ", written and removed by the bench), less that of the same run on a 10 s recording, per indexed "
      "frame; the same for `jqfs index --save`. Medians of " +
      std::to_string(runs) + " interleaved runs, 64-bit build.\n\n";
  body += "| measure | value | target |\n|---|---|---|\n";
  body += "| queue alone, compact | " + Fmt("%.1f B/entry", jqbench::Median(compactBytes)) + " | |\n";
  body +=
      "| queue alone, full records (before) | " + Fmt("%.1f B/entry", jqbench::Median(fullBytes)) + " | |\n";
  body += "| push, compact | " + Fmt("%.1f ns/entry", jqbench::Median(compactNs)) + " | |\n";
  body += "| push, full records (before) | " + Fmt("%.1f ns/entry", jqbench::Median(fullNs)) + " | |\n";
  body += "| plug-in, indexing | " + Fmt("%.1f B/frame", plugin) + " | at most 64 (" +
          (plugin <= 64 ? "met" : "MISSED") + ") |\n";
  body += "| `jqfs index --save` | " + Fmt("%.1f B/frame", save) + " | at most 200 (" +
          (save <= 200 ? "met" : "MISSED") + ") |\n";
  body +=
      "| plug-in, StartIndex to OnIndexResult | " + Fmt("%.2f s", jqbench::Median(now.seconds)) + " | |\n";
  if (subjects.size() > 1) {
    const Subject& before = subjects[1];
    const double ratio = jqbench::Median(before.seconds) / jqbench::Median(now.seconds);
    body += "| plug-in before the compact queue, indexing | " +
            Fmt("%.1f B/frame", jqbench::Median(before.plugin)) + " | |\n";
    if (!before.save.empty()) {
      body +=
          "| `jqfs index --save` before | " + Fmt("%.1f B/frame", jqbench::Median(before.save)) + " | |\n";
    }
    body += "| plug-in before, StartIndex to OnIndexResult | " +
            Fmt("%.2f s", jqbench::Median(before.seconds)) + " | |\n";
    body += "| indexing speed, now / before (time before / time now) | " + Fmt("%.2f", ratio) +
            " | at least 1 within the noise (" + (ratio >= 0.95 ? "met" : "MISSED") + ") |\n";
  }
  body +=
      "\nPer frame the queue keeps a 40-byte compact entry (the same on 32-bit and 64-bit builds); video "
      "key frames (here 1 in 50 entries) are kept whole at stable addresses for GetKeyFrame, and the "
      "table of distinct descriptions held " +
      std::to_string(descriptions) + " descriptions and " + std::to_string(whole) +
      " whole entries after one hour of this recording.\n";
  std::fputs(body.c_str(), stdout);
  if (!write.empty() && !jqbench::WriteSection(write, "index-memory", body)) return 1;
  return 0;
#endif
}
