// Format recognition throughput over bytes in no known format: a stream handle
// fed 64 KiB blocks (as the plug-in's time-range scan feeds it, extra 1 MiB) and
// SP_OpenFileIndex (the file probe over the whole file), each against a plain
// read of the same file with the same block size in the same run; and a ZRAV
// recording behind 256 MiB of garbage, which both must still find.
//
// usage: bench_probe [--dir DIR] [--mib N] [--runs N] [--keep 0|1] [--write docs/PERFORMANCE.md]
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/sp_file.h"
#include "bench/bench_util.h"
#include "streamparser/core/format_registry.h"
#include "streamparser/core/sp_api.h"
#include "tests/support/zrav_writer.h"

namespace {

constexpr u32 kStreamBlock = 65536;    // the time-range scan's block
constexpr u32 kFileBlock = 1048576;    // the file probe's read
constexpr u32 kStreamExtra = 1048576;  // the time-range scan's SP_CreateStream argument
// Counted in MiB because WriteFile shifts it left by 20: 256 puts 268435456 bytes in front of the
// recording.
constexpr u64 kGarbageMiB = 256;

// Resizes storage with 4096 bytes to spare and skips to the first 4096-byte boundary. An address
// 16 past a boundary skips 4080 bytes; one already on a boundary gives 4096 % 4096 and skips none.
// The pointer aims into storage, so it holds only until the vector reallocates or goes away.
u8* Aligned(std::vector<u8>* storage, size_t bytes) {
  storage->resize(bytes + 4096);
  return storage->data() + (4096 - reinterpret_cast<std::uintptr_t>(storage->data()) % 4096) % 4096;
}

// Bytes in which no code is a registry key (a random key is broken by its last byte).
void FillGarbage(std::vector<u8>* bytes, bool zeros, std::mt19937_64* rng) {
  if (zeros) {
    std::fill(bytes->begin(), bytes->end(), 0);
    return;
  }
  // Fills whole 8-byte words only, so the size should be a multiple of 8, as the 16 MiB chunk is.
  for (size_t i = 0; i + 8 <= bytes->size(); i += 8) {
    const u64 v = (*rng)();
    std::memcpy(bytes->data() + i, &v, 8);
  }
  const FormatRegistry& registry = FormatRegistry::Get();
  // Holds the last four bytes, newest in the low byte. Starting from all ones lets the test run
  // from the first byte without a special case.
  u32 code = 0xFFFFFFFFu;
  for (size_t i = 0; i < bytes->size(); ++i) {
    code = code << 8 | (*bytes)[i];
    if (registry.IsKey(code)) {
      (*bytes)[i] = 0x11;  // no key holds 0x11
      // The window must follow the byte just changed, or the next three tests would look at bytes
      // that are no longer in the buffer. A key 0x41424344 becomes 0x41424311 in both places.
      code = code & ~0xFFu;
      code |= 0x11;
    }
  }
}

// Writes mib MiB of zeros or garbage, then tail. Without a tail, a file of exactly the right size
// is reused, judged by size and not by content; with a tail it is written anew each time.
bool WriteFile(const std::string& path, u64 mib, bool zeros, const std::vector<u8>& tail) {
  struct stat st {};
  if (tail.empty() && stat(path.c_str(), &st) == 0 && static_cast<u64>(st.st_size) == mib << 20) return true;
  std::printf("writing %s ...\n", path.c_str());
  std::fflush(stdout);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // The fixed seed gives the same bytes on every run. The generator lives outside the loop so that
  // successive chunks differ.
  std::mt19937_64 rng(7);
  std::vector<u8> chunk(16u << 20);
  bool ok = true;
  for (u64 done = 0; ok && done < mib << 20; done += chunk.size()) {
    FillGarbage(&chunk, zeros, &rng);
    ok = std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
  }
  if (ok && !tail.empty()) ok = std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
  // fclose comes first in the expression so that the file is closed even after a failed write, and
  // an error while flushing the last buffered bytes counts as failure too.
  return std::fclose(f) == 0 && ok;
}

// Times reading to the end in calls of block bytes. The buffer is static and made ready before the
// clock starts, and opening is left out as well, so the reads are what is timed. Returns -1 if the
// file cannot be opened.
double ReadSeconds(const std::string& path, u32 block) {
  static std::vector<u8> storage;
  u8* buffer = Aligned(&storage, block);
  CSPFile file;
  if (!file.Open(path.c_str(), 0)) return -1;
  const double t0 = jqbench::NowSeconds();
  while (file.Read(buffer, block) != 0) {
  }
  return jqbench::NowSeconds() - t0;
}

// Feeds the file to a new stream handle in 64 KiB blocks; the records delivered.
double StreamSeconds(const std::string& path, u64* records) {
  static std::vector<u8> storage;
  u8* buffer = Aligned(&storage, kStreamBlock);
  CSPFile file;
  if (!file.Open(path.c_str(), 0)) return -1;
  *records = 0;
  const double t0 = jqbench::NowSeconds();
  // Creating and closing the handle both fall inside the timed span, unlike opening the file.
  const s32 h = SP_CreateStream(kStreamExtra);
  for (;;) {
    const u32 n = file.Read(buffer, kStreamBlock);
    if (n == 0) break;
    (void)SP_InputData(h, buffer, n);
    // Records are drained after each block until the call answers nonzero. The answer of
    // SP_InputData is dropped because errors are expected on garbage and feeding must go on to the
    // end of the file.
    SP_FRAME_INFO rec;
    while (SP_GetOneFrame(h, &rec) == 0) ++*records;
  }
  SP_Close(h);
  return jqbench::NowSeconds() - t0;
}

// Shared by OnIndex and the waiting caller. The mutex guards ended; frames is counted without it
// and read after the wait has seen ended.
struct IndexRun {
  std::mutex mutex;
  std::condition_variable done;
  u64 frames = 0;
  bool ended = false;
};

// A null frame or index is the end call. Other calls count a frame only when its status is 0.
s32 JQ_STDCALL OnIndex(void*, SP_FRAME_INFO* frame, SP_INDEX_INFO* index, s32, void* user) {
  auto* run = static_cast<IndexRun*>(user);
  if (frame == nullptr || index == nullptr) {
    // Notifying with the lock held keeps the waiter from leaving its wait, and later dropping the
    // run on its stack, before notify_all is done.
    std::lock_guard<std::mutex> lock(run->mutex);
    run->ended = true;
    run->done.notify_all();
  } else if (frame->frameStatus == 0) {
    ++run->frames;
  }
  return 0;
}

// SP_OpenFileIndex to its answer (0 for garbage) or, when it opens, to the end of the index.
double FileIndexSeconds(const std::string& path, bool* opened, u64* frames) {
  IndexRun run;
  const double t0 = jqbench::NowSeconds();
  const s32 h = SP_OpenFileIndex(path.c_str(), OnIndex, &run);
  *opened = h != 0;
  if (h != 0) {
    std::unique_lock<std::mutex> lock(run.mutex);
    // The predicate covers an end call that came before this wait began.
    run.done.wait(lock, [&] { return run.ended; });
  }
  // The lock's scope has ended, so a callback running during the close can still take the mutex.
  // Closing is part of the measured time.
  if (h != 0) SP_Close(h);
  const double t = jqbench::NowSeconds() - t0;
  *frames = run.frames;
  return t;
}

struct Row {
  std::string label;
  double readStream = 0, stream = 0, readFile = 0, file = 0;  // GB/s
  bool recognised = false;
};

Row Measure(const std::string& label, const std::string& path, u64 bytes, int runs) {
  std::vector<double> rs, s, rf, f;
  Row row;
  row.label = label;
  for (int i = 0; i < runs; ++i) {
    u64 records = 0;
    bool opened = false;
    u64 frames = 0;
    rs.push_back(bytes / ReadSeconds(path, kStreamBlock) / 1e9);
    s.push_back(bytes / StreamSeconds(path, &records) / 1e9);
    rf.push_back(bytes / ReadSeconds(path, kFileBlock) / 1e9);
    f.push_back(bytes / FileIndexSeconds(path, &opened, &frames) / 1e9);
    // Sticky over the rounds: a single delivered record or one opened file marks the whole row.
    row.recognised = row.recognised || records != 0 || opened;
  }
  row.readStream = jqbench::Median(rs);
  row.stream = jqbench::Median(s);
  row.readFile = jqbench::Median(rf);
  row.file = jqbench::Median(f);
  return row;
}

const char* Verdict(double gbs) { return gbs >= 2.0 ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/jqfs-bench";
  std::string writePath;
  u64 mib = 1024;
  int runs = 5;
  bool keep = true;
  // Options come in name and value pairs; a last name without a value is ignored, and an unknown
  // name is skipped with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--mib")) mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--write")) writePath = argv[i + 1];
    if (!std::strcmp(argv[i], "--keep")) keep = std::atoi(argv[i + 1]) != 0;
  }
  // The result is not checked, since the directory may exist already; if it cannot be used,
  // WriteFile fails below.
  mkdir(dir.c_str(), 0755);
  const std::string zeros = dir + "/probe-zeros-" + std::to_string(mib) + "m.bin";
  const std::string random = dir + "/probe-random-" + std::to_string(mib) + "m.bin";
  const std::string behind = dir + "/probe-zrav-behind-garbage.bin";

  jqtest::ZravStreamOptions options;
  // Without audio, the counts from both paths can be held against the 250 video frames.
  options.audio = false;
  jqtest::ZravStreamBuilder builder(options);
  const u32 frames = 250;
  builder.AppendVideo(frames);
  const std::vector<u8> recording = builder.Take();
  if (!WriteFile(zeros, mib, true, {}) || !WriteFile(random, mib, false, {}) ||
      !WriteFile(behind, kGarbageMiB, false, recording)) {
    std::fprintf(stderr, "cannot write the benchmark files in %s\n", dir.c_str());
    return 1;
  }

  const u64 bytes = mib << 20;
  // Elements of a braced list are evaluated in order, so all rounds on zeros finish before those
  // on random bytes start.
  const std::vector<Row> rows = {Measure(std::to_string(mib) + " MiB of zeros", zeros, bytes, runs),
                                 Measure(std::to_string(mib) + " MiB of random bytes", random, bytes, runs)};

  // The recording behind the garbage, found by both.
  (void)ReadSeconds(behind, kFileBlock);
  u64 streamRecords = 0;
  // Single runs, not medians, with the file just read once to warm the page cache.
  const double streamT = StreamSeconds(behind, &streamRecords);
  bool opened = false;
  u64 indexed = 0;
  const double fileT = FileIndexSeconds(behind, &opened, &indexed);
  if (!keep) {
    std::remove(zeros.c_str());
    std::remove(random.c_str());
    std::remove(behind.c_str());
  }

  char line[512];
  std::string table =
      "Format recognition (`bench_probe`): bytes in no known format (random bytes with every chance key "
      "broken), medians of " +
      std::to_string(runs) +
      " runs, page cache warm, each subject right after a plain read of the same file with its block size. "
      "Stream handle = `SP_CreateStream(1 MiB)` fed 64 KiB blocks with every record taken, as the plug-in's "
      "time-range scan does (it answers 15, then 12 each time the kept bytes overflow, and goes on); "
      "`SP_OpenFileIndex` = the call until it answers 0 (the file probe over the whole file). Target: 2 GB/s "
      "or more for both.\n\n"
      "| bytes | plain 64 KiB read GB/s | stream handle GB/s | ratio | target | plain 1 MiB read GB/s | "
      "SP_OpenFileIndex GB/s | ratio | target |\n"
      "|---|---|---|---|---|---|---|---|---|\n";
  for (const Row& r : rows) {
    // Ratios are subject over plain read, so below 1 is slower than reading; the verdict uses the
    // absolute rate. 1.5 against 6.0 GB/s prints 0.25 and MISSED.
    std::snprintf(line, sizeof line, "| %s%s | %.2f | %.2f | %.2f | %s | %.2f | %.2f | %.2f | %s |\n",
                  r.label.c_str(), r.recognised ? " (RECOGNISED: not garbage)" : "", r.readStream, r.stream,
                  r.stream / r.readStream, Verdict(r.stream), r.readFile, r.file, r.file / r.readFile,
                  Verdict(r.file));
    table += line;
  }
  std::snprintf(line, sizeof line,
                "\nA ZRAV recording of %u video frames behind %llu MiB of random garbage: the stream handle "
                "delivered %llu records (%.2f s), `SP_OpenFileIndex` %s and indexed %llu frames (%.2f s, "
                "probe and index).\n",
                frames, static_cast<unsigned long long>(kGarbageMiB),
                static_cast<unsigned long long>(streamRecords), streamT, opened ? "opened it" : "FAILED",
                static_cast<unsigned long long>(indexed), fileT);
  table += line;
  table +=
      "\nWhere the stream handle's figure is below the file probe's: the handle keeps every byte it cannot "
      "place yet (a parser chosen later starts at the first byte kept), so each byte is also copied once "
      "into its buffer, and it is read in 64 KiB blocks. The probe itself looks at each byte once and skips "
      "from one anchor to the next (16 bytes at a time); random bytes hold more anchors than zeros, which "
      "hold none.\n";
  // Printed before the section is written, so the figures are shown even if that fails.
  std::printf("%s", table.c_str());
  if (!writePath.empty() && !jqbench::WriteSection(writePath, "probe", table)) {
    std::fprintf(stderr, "cannot write %s\n", writePath.c_str());
    return 1;
  }
  return 0;
}
