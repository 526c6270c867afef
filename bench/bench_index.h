// Timed passes over a file shared by the indexing benchmarks: plain sequential
// reading, indexing through SP_OpenFileIndex, and ffprobe's fastest demux-only mode.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/sp_file.h"
#include "bench/bench_util.h"
#include "streamparser/core/sp_api.h"

namespace jqbench {

constexpr u32 kReadBlock = 1048576;

struct IndexRun {
  std::mutex mutex;
  std::condition_variable done;
  bool ended = false;
  u64 frames = 0;
  u64 good = 0;
};

inline s32 JQ_STDCALL OnIndex(void*, SP_FRAME_INFO* frame, SP_INDEX_INFO* index, s32, void* user) {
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
inline double ReadSeconds(const std::string& path, u64* bytes) {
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

inline double IndexSeconds(const std::string& path, u64* frames, u64* good) {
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

// One ffprobe -count_packets run over path; seconds, and the packets it counted; -1 on failure.
inline double FfprobeSeconds(const std::string& path, u64* packets) {
  const std::string command =
      "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + path + "'";
  const double t0 = jqbench::NowSeconds();
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  u64 total = 0;
  char line[64];
  while (std::fgets(line, sizeof line, p) != nullptr) total += std::strtoull(line, nullptr, 10);
  const int rc = pclose(p);
  const double t = jqbench::NowSeconds() - t0;
  *packets = total;
  return rc == 0 ? t : -1;
}

}  // namespace jqbench
