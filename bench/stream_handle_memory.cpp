// Heap memory of idle stream handles: just created, fed a ZRAV recording (each
// handle then holds the tail its parser kept), and fed then cleared. Measured as
// the growth of the heap in use (glibc mallinfo2: uordblks + hblkhd) while N
// handles are opened and worked, divided by N.
//
// On Windows (a 32-bit process) the heap in use is the sum of the busy blocks
// of every heap (HeapWalk), the process's private usage (GetProcessMemoryInfo)
// is given beside it, the default is the 1023 handles a process may hold, and
// the table goes to its own section.
//
// usage: bench_stream_handle_memory [--handles N] [--write docs/PERFORMANCE.md]
#if !defined(_WIN32)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_platform.h"
#include "bench/bench_util.h"
#include "streamparser/core/limits.h"
#include "streamparser/core/sp_api.h"
#include "tests/support/zrav_writer.h"

namespace {

#if defined(_WIN32)
size_t HeapInUse() { return static_cast<size_t>(jqbench::HeapInUse()); }
size_t PrivateUsage() { return static_cast<size_t>(jqbench::ProcessMemoryNow().pagefileUsage); }
size_t Committed() { return static_cast<size_t>(jqbench::CommittedPrivateBytes()); }
constexpr int kDefaultHandles = 1023;
#else
// Adds the bytes in use inside the arenas to those in blocks malloc got straight from mmap. Large
// buffers usually take the mmap route, so `uordblks` alone would miss much of what a fed handle
// holds.
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}
// These two stand in as zero so that `Measure` needs no platform branches; the rows then carry 0
// for both figures, and the table of this build has no columns for them.
size_t PrivateUsage() { return 0; }
size_t Committed() { return 0; }
constexpr int kDefaultHandles = 1000;
#endif

// A recording of about 2 MiB (I frames 60 KB every 50 frames, P frames 8 KB, audio every
// 40 ms) cut inside a frame, so a handle fed all of it keeps that frame's start.
std::vector<u8> Recording() {
  jqtest::ZravStreamOptions options;
  options.gopLength = 50;
  options.keyFrameBytes = 60000;
  options.deltaFrameBytes = 8000;
  jqtest::ZravStreamBuilder builder(options);
  while (builder.TotalBytes() < 2u * 1048576) builder.AppendVideo(1);
  std::vector<u8> bytes = builder.Take();
  // The loop above stops only once 2 MiB is reached, so taking 5000 off cannot wrap. The cut is
  // shorter than one 8000-byte P frame.
  bytes.resize(bytes.size() - 5000);
  return bytes;
}

// One line of the table. `main` sets the label, `extra` and `block`; `Measure` fills in the rest.
// The rows are built from positional lists that end at `cleared`, so a new field belongs at the
// end with a default value, or the numbers in those lists shift.
struct Row {
  std::string label;
  // Passed to `SP_CreateStream`, and used again for the computed size of the earlier layout.
  u32 extra;
  // Bytes given to one `SP_InputData` call; must not be 0, or the loop in `Feed` would not
  // advance.
  u32 block;
  double created, fed, cleared;  // bytes per handle
  double fedPrivate = 0;         // growth of the private usage when fed, bytes per handle
  double fedCommitted = 0;       // growth of the committed private memory when fed, bytes per handle
  int opened = 0;                // handles created
};

// Pushes the whole recording through one handle and takes the records out after each block, so
// that they do not pile up from block to block. Gives up at the first block the handle refuses,
// leaving the rest unfed.
bool Feed(s32 handle, const std::vector<u8>& bytes, u32 block) {
  SP_FRAME_INFO rec;
  for (size_t at = 0; at < bytes.size(); at += block) {
    // The last piece is whatever remains: 2,092,152 bytes in 64 KiB blocks make 32 calls, the last
    // one with 60,536 bytes.
    const u32 n = static_cast<u32>(std::min<size_t>(block, bytes.size() - at));
    if (SP_InputData(handle, bytes.data() + at, n) != SP_OK) return false;
    // Each record overwrites the one before, since only taking it out matters here. Any status
    // other than `SP_OK` ends the loop and is not treated as a failure.
    while (SP_GetOneFrame(handle, &rec) == SP_OK) {
    }
  }
  return true;
}

// Takes a snapshot of the memory after each stage while all the handles are open together, so that
// the growth is large against the noise of a single allocation. The row is filled in even when a
// step fails; the result tells whether each handle was opened, fed and cleared.
bool Measure(const std::vector<u8>& recording, int count, Row* row) {
  std::vector<s32> handles;
  // Reserved before the baseline is read, so that the list's own storage does not count as handle
  // memory.
  handles.reserve(static_cast<size_t>(count));
  const size_t base = HeapInUse();
  const size_t basePrivate = PrivateUsage();
  const size_t baseCommitted = Committed();
  for (int i = 0; i < count; ++i) {
    const s32 h = SP_CreateStream(row->extra);
    // The first refusal ends the opening; the size check below turns the shortfall into a failed
    // result, and the handles that did open are still worked and closed.
    if (h == 0) break;
    handles.push_back(h);
  }
  const size_t created = HeapInUse();
  bool ok = handles.size() == static_cast<size_t>(count);
  // `Feed` stands before `&& ok` on purpose: the other way round, one failure would leave the
  // remaining handles unfed and the snapshot meaningless.
  for (s32 h : handles) ok = Feed(h, recording, row->block) && ok;
  const size_t fed = HeapInUse();
  const size_t fedPrivate = PrivateUsage();
  const size_t fedCommitted = Committed();
  row->opened = static_cast<int>(handles.size());
  for (s32 h : handles) ok = SP_ClearBuffer(h) == SP_OK && ok;
  const size_t cleared = HeapInUse();
  // Closed only after the last snapshot, and before the next row reads its own baseline.
  for (s32 h : handles) SP_Close(h);
  const double n = static_cast<double>(count);
  row->created = static_cast<double>(created - base) / n;
  row->fed = static_cast<double>(fed - base) / n;
  row->cleared = static_cast<double>(cleared - base) / n;
  // Converted before subtracting, so a drop in usage shows as a negative figure.
  row->fedPrivate = (static_cast<double>(fedPrivate) - static_cast<double>(basePrivate)) / n;
  row->fedCommitted = (static_cast<double>(fedCommitted) - static_cast<double>(baseCommitted)) / n;
  return ok;
}

// Below 10 KiB the count is printed in plain bytes, where rounding would hide small differences:
// 5000 gives "5000 B", 20480 gives "20.0 KiB", 2097152 gives "2.00 MiB". Negative values take the
// bytes form too.
std::string Bytes(double b) {
  char s[64];
  if (b >= 1048576) {
    std::snprintf(s, sizeof s, "%.2f MiB", b / 1048576);
  } else if (b >= 10240) {
    std::snprintf(s, sizeof s, "%.1f KiB", b / 1024);
  } else {
    std::snprintf(s, sizeof s, "%.0f B", b);
  }
  return s;
}

#if defined(_WIN32)
constexpr const char* kSection = "win32-stream-handle-memory";
#else
constexpr const char* kSection = "stream_handle_memory";
#endif

}  // namespace

int main(int argc, char** argv) {
  int count = kDefaultHandles;
  std::string writePath;
  // Options are read in pairs, so a last option without its value is ignored, as is an unknown
  // pair.
  for (int i = 1; i + 1 < argc; i += 2) {
    // The lower bound also covers text that `atoi` reads as 0, and keeps the division by the count
    // in `Measure` valid.
    if (!std::strcmp(argv[i], "--handles")) count = std::clamp(std::atoi(argv[i + 1]), 1, 1023);
    if (!std::strcmp(argv[i], "--write")) writePath = argv[i + 1];
  }
  const std::vector<u8> recording = Recording();
  // Two values of `extra` crossed with two block sizes, so that the effect of each can be read
  // apart from the other.
  std::vector<Row> rows = {
      {"extra 0, 64 KiB blocks", 0, 65536, 0, 0, 0},
      {"extra 0, 1 MiB blocks", 0, 1048576, 0, 0, 0},
      {"extra 1 MiB, 64 KiB blocks (the plug-in's time-range scan)", sp_limits::kFileBlockBytes, 65536, 0, 0,
       0},
      {"extra 1 MiB, 1 MiB blocks", sp_limits::kFileBlockBytes, 1048576, 0, 0, 0},
  };
  bool ok = true;
  // Measured before `ok` is looked at, so a failed row does not stop the later ones.
  for (Row& row : rows) ok = Measure(recording, count, &row) && ok;

  char line[4096];
#if defined(_WIN32)
  std::snprintf(line, sizeof line,
                "Stream handle memory, 32-bit Windows build (`bench_stream_handle_memory.exe`), measured "
                "under wine 8 on this Linux machine (%u processors), one process: heap in use (the busy "
                "blocks of every heap of the process, HeapWalk) before and after opening %d stream handles, "
                "after feeding each the same %.1f MiB ZRAV recording (cut inside a frame) and taking its "
                "records, and after `SP_ClearBuffer`; the growth divided by %d. Beside it, for the fed "
                "handles, the growth of the process's private bytes (GetProcessMemoryInfo PagefileUsage, the "
                "commit charge; under wine 8 the anonymous resident pages, PrivateUsage reading 0: the pages "
                "written) and of its committed private memory (VirtualQuery "
                "over the address space) per handle, and the heap of all handles together "
                "against the 2 GiB user address space of a 32-bit process. A fed handle holds the records "
                "of its last block and its carry-over buffer: the kept bytes plus room for the next block's "
                "joins (kept + block, at most two capacities of extra + %u bytes). The last column is the "
                "buffer of the earlier layout, allocated whole at creation: two capacities.\n\n",
                jqbench::ProcessorCount(), count, static_cast<double>(recording.size()) / 1048576, count,
                sp_limits::kCarryOverBytes);
  std::string table = line;
  table +=
      "| stream handles | created | fed | fed, then cleared | fed, private bytes | fed, committed | "
      "fed, all handles (heap) | fits 2 GiB | earlier layout (at creation) |\n"
      "|---|---|---|---|---|---|---|---|---|\n";
  for (const Row& r : rows) {
    // Calculated, not measured: with `extra` at 0 it is twice `kCarryOverBytes`, and an `extra` of
    // 1 MiB adds 2 MiB to that.
    const double before = 2.0 * (static_cast<double>(r.extra) + sp_limits::kCarryOverBytes);
    // Undoes the division in `Measure`, giving back the measured growth of the whole process.
    const double total = r.fed * count;
    // A run that opened fewer handles than asked cannot pass, however little it used. With 1023
    // handles the limit comes to about 2,099,202 bytes each.
    const bool fits = r.opened == count && total < 2.0 * 1073741824;
    table += "| " + r.label + " | " + Bytes(r.created) + " | " + Bytes(r.fed) + " | " + Bytes(r.cleared) +
             " | " + Bytes(r.fedPrivate) + " | " + Bytes(r.fedCommitted) + " | " + Bytes(total) + " | " +
             (fits ? "met" : "MISSED") + " | " + Bytes(before) + " |\n";
  }
#else
  std::snprintf(line, sizeof line,
                "Stream handle memory (`bench_stream_handle_memory`): heap in use (glibc `mallinfo2`, "
                "uordblks + hblkhd) before and after opening %d stream handles, after feeding each the "
                "same %.1f MiB ZRAV recording (cut inside a frame) and taking its records, and after "
                "`SP_ClearBuffer`; the growth divided by %d. A fed handle holds the records of its last "
                "block and its carry-over buffer: the kept bytes plus room for the next block's joins "
                "(kept + block, at most two capacities of extra + %u bytes). The last column is the "
                "buffer of the earlier layout, allocated whole at creation: two capacities.\n\n",
                count, static_cast<double>(recording.size()) / 1048576, count, sp_limits::kCarryOverBytes);
  std::string table = line;
  table +=
      "| stream handles | created | fed | fed, then cleared | earlier layout (at creation) |\n"
      "|---|---|---|---|---|\n";
  for (const Row& r : rows) {
    const double before = 2.0 * (static_cast<double>(r.extra) + sp_limits::kCarryOverBytes);
    table += "| " + r.label + " | " + Bytes(r.created) + " | " + Bytes(r.fed) + " | " + Bytes(r.cleared) +
             " | " + Bytes(before) + " |\n";
  }
#endif
  std::fputs(table.c_str(), stdout);
  // The table is printed and, if asked for, written even after a failure; only this message and
  // the exit status tell of it.
  if (!ok) std::fprintf(stderr, "a handle could not be created or fed\n");
  if (!writePath.empty() && !jqbench::WriteSection(writePath, kSection, table)) {
    std::fprintf(stderr, "cannot write %s\n", writePath.c_str());
    return 1;
  }
  return ok ? 0 : 1;
}
