// The file-index fuzz run, shared by the targets that index a file: indexes
// arbitrary bytes as a file through SP_OpenFileIndex and checks every
// callback: known statuses, readable frame and payload bytes (ASan checks the
// touch), the payload inside its frame in memory and in the file, the frame's
// bytes equal to the file's at its offset, offsets of the frames handed out
// that never go back (of each kind, for frames joined from pieces), progress within 0..100 and exactly one
// end call.
//
// Input: byte 0 chooses the layout, the rest is the content.
//   0x00-0x3F: the file is the content as it is;
//   0x40-0x7F: the same, but every read returns at most a few bytes (16 to
//     4048, growing with byte 0), so the parser gets many small blocks;
//   0x80-0xFF: the content stands twice in a sparse file: at offset 0, and
//     again so that the end of the first 1 MiB read block falls `split` bytes
//     into it, split growing with byte 0 from 0 to the whole content. Frames
//     then straddle the real block boundary at every place, and a frame cut at
//     the end of the first copy waits across the hole. The hole costs nothing
//     to write; the parser scans it as zeros (about 30 ms a run).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/file_faults.h"
#include "fuzz/record_checks.h"
#include "streamparser/core/limits.h"
#include "streamparser/core/sp_api.h"

namespace jqfuzz::file_index {

// The worker has this long to make its end call; a hang aborts.
constexpr auto kEndWait = std::chrono::seconds(60);
// Layout bytes from these on read in pieces, or spread the content.
constexpr u8 kPiecesFrom = 0x40;
constexpr u8 kSpreadFrom = 0x80;
constexpr u32 kMinPiece = 16;
constexpr u32 kPieceStep = 64;
constexpr u64 kBlock = sp_limits::kFileBlockBytes;

// Where the content lies in the file (everything else reads as 0) and how it is read.
struct Layout {
  const u8* content = nullptr;
  u64 size = 0;
  u64 second = 0;  // offset of the second copy; 0 when there is none
  u64 fileSize = 0;
  u32 piece = 0;  // the most one read returns; 0 for whole reads

  u8 At(u64 offset) const {
    if (offset < size) return content[offset];
    if (second != 0 && offset >= second && offset - second < size) return content[offset - second];
    return 0;
  }
};

inline Layout Plan(const u8* data, size_t size) {
  Layout l;
  const u8 form = data[0];
  l.content = data + 1;
  l.size = size - 1;
  l.fileSize = l.size;
  if (form >= kPiecesFrom && form < kSpreadFrom) l.piece = kMinPiece + (form - kPiecesFrom) * kPieceStep;
  // The second copy must start after the first and end past the boundary.
  if (form < kSpreadFrom || l.size == 0 || l.size > kBlock / 2) return l;
  const u64 split = l.size * (form - kSpreadFrom) / (0xFF - kSpreadFrom);
  l.second = kBlock - split;
  l.fileSize = l.second + l.size;
  return l;
}

// What a frame handed out is: the file's bytes at its offset, or bytes its parser built from
// the file (MP4 samples with parameter sets, start codes and ADTS headers).
// What a frame's bytes are: the file's bytes at its offset; joined from pieces of the file
// (delivered once complete, so only each kind keeps file order); or built by the parser
// around the file's bytes (parameter sets, start codes, headers).
enum class FrameBytes { kFileRange, kJoined, kBuilt };

struct RunState {
  const Layout* layout = nullptr;
  FrameBytes frames = FrameBytes::kFileRange;
  std::mutex lock;
  std::condition_variable ended;
  int ends = 0;
  int records = 0;
  int framed = 0;  // records with their bytes
  int framedOfKind[4] = {};
  u64 lastFrameOffset[4] = {};
};

inline void CheckRecord(const Layout& file, const SP_FRAME_INFO& f, const SP_INDEX_INFO& index,
                        FrameBytes frames) {
  jqfuzz::CheckRecord(f);
  if (f.pFrame == nullptr) return;
  // A built frame lies behind its offset in no form the file holds; its bytes were touched above.
  if (frames == FrameBytes::kBuilt) return;
  // The payload lies inside the frame in the file too, at the same distance as in memory.
  Check(index.payloadOffset >= index.frameOffset);
  Check(index.payloadOffset - index.frameOffset <= f.frameLength);
  if (f.pPayload != nullptr) {
    Check(static_cast<u64>(f.pPayload - f.pFrame) == index.payloadOffset - index.frameOffset);
  }
  // A frame joined from pieces is no longer than the file.
  if (frames == FrameBytes::kJoined) {
    Check(f.frameLength <= file.fileSize && f.frameLength <= sp_limits::kMaxFrameBytes);
    return;
  }
  // The frame is the file's bytes at its offset, however the reads cut it.
  Check(index.frameOffset <= file.fileSize && f.frameLength <= file.fileSize - index.frameOffset);
  for (u32 i = 0; i < f.frameLength; ++i) Check(f.pFrame[i] == file.At(index.frameOffset + i));
}

inline s32 JQ_STDCALL OnIndex(void* /*analyzer*/, SP_FRAME_INFO* frame, SP_INDEX_INFO* index, s32 progress,
                              void* user) {
  auto* state = static_cast<RunState*>(user);
  std::lock_guard<std::mutex> guard(state->lock);
  Check(state->ends == 0);
  Check(progress >= 0 && progress <= 100);
  if (frame == nullptr && index == nullptr) {
    Check(progress == 100);
    state->ends++;
    state->ended.notify_all();
    return 0;
  }
  Check(frame != nullptr && index != nullptr);
  CheckRecord(*state->layout, *frame, *index, state->frames);
  // Frames handed out with their bytes come in file order (a container's index may name
  // a frame beyond the file: that record has no bytes and no place in the order).
  // Joined frames are delivered when they are complete, so only each kind keeps file order.
  if (frame->pFrame != nullptr) {
    const u32 kind = state->frames == FrameBytes::kJoined ? frame->frameType & 3 : 0;
    if (state->framedOfKind[kind] > 0) Check(index->frameOffset >= state->lastFrameOffset[kind]);
    state->lastFrameOffset[kind] = index->frameOffset;
    state->framedOfKind[kind]++;
    state->framed++;
  }
  state->records++;
  return 0;
}

inline bool WriteFile(const std::string& path, const Layout& l) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(l.content), static_cast<std::streamsize>(l.size));
  if (l.second != 0) {
    // Seeking past the end leaves a hole (sparse where the file system can).
    out.seekp(static_cast<std::streamoff>(l.second));
    out.write(reinterpret_cast<const char*>(l.content), static_cast<std::streamsize>(l.size));
  }
  return static_cast<bool>(out.flush());
}

// A file name of this process's own under the temporary directory.
inline std::string TempPath() {
  static std::atomic<unsigned> serial{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::error_code ec;
  return (std::filesystem::temp_directory_path(ec) /
          ("jq_fuzz_file_index_" + std::to_string(stamp) + "_" + std::to_string(serial.fetch_add(1))))
      .string();
}

// One run over the input (byte 0 the layout, then the content).
inline int Run(const uint8_t* data, size_t size, FrameBytes frames = FrameBytes::kFileRange) {
  if (size == 0) return 0;
  const Layout layout = Plan(data, size);
  const std::string name = TempPath();
  const char* path = name.c_str();
  std::error_code ec;
  if (!WriteFile(name, layout)) {
    std::filesystem::remove(name, ec);
    return 0;
  }

  if (layout.piece != 0) jq_platform::SetReadFault(path, {jq_platform::ReadFaultKind::kPieces, layout.piece});
  RunState state;
  state.layout = &layout;
  state.frames = frames;
  const s32 handle = SP_OpenFileIndex(path, &OnIndex, &state);
  if (handle != 0) {
    std::unique_lock<std::mutex> guard(state.lock);
    Check(state.ended.wait_for(guard, kEndWait, [&] { return state.ends > 0; }));
    guard.unlock();
    Check(SP_Close(handle) == 0);
  }
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // A file that was not opened gets no callback; one that was gets exactly one end call.
    Check(state.ends == (handle != 0 ? 1 : 0));
    if (handle == 0) Check(state.records == 0);
  }
  jq_platform::ClearReadFaults();
  std::filesystem::remove(name, ec);
  return 0;
}

// The same with prefix put before the content, so that a probe meets one format's key first.
inline int RunAfter(const std::vector<u8>& prefix, const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<u8> in(data, data + 1);
  in.insert(in.end(), prefix.begin(), prefix.end());
  in.insert(in.end(), data + 1, data + size);
  return Run(in.data(), in.size());
}

}  // namespace jqfuzz::file_index
