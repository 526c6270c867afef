// Indexes a file of a stream format: reads it in 1 MiB blocks into a byte view,
// lets the format's stream parser cut the frames and attaches to every record
// the file offsets of the frame and its payload.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "base/sp_file.h"
#include "streamparser/core/file_analyzer_iface.h"
#include "streamparser/core/limits.h"
#include "streamparser/core/logic_data.h"
#include "streamparser/core/sp_types.h"
#include "streamparser/core/stream_parse_base.h"

// Owned copies of frame bytes; every block stays valid until Clear. The blocks of one
// round are kept for the next, so a parser that copies its frames on every block does
// not allocate (and fault in) fresh memory each time.
class FrameCopyList {
 public:
  FrameCopyList() = default;
  FrameCopyList(const FrameCopyList&) = delete;
  FrameCopyList& operator=(const FrameCopyList&) = delete;

  // Copies n bytes into a new block; null when it cannot be allocated.
  u8* Add(const u8* bytes, u32 n);
  // A new block of n uninitialised bytes; null when it cannot be allocated.
  u8* Allocate(u32 n);
  // Ends the round: the blocks are no longer in use.
  void Clear();
  size_t Count() const { return blocks_.size(); }

 private:
  struct Block {
    std::unique_ptr<u8[]> bytes;
    u32 size;
  };
  std::vector<Block> blocks_;  // in use
  std::vector<Block> spare_;   // the last round's, for reuse
};

// Reads one indexed frame of a contiguous range of file, whole or not at all, into a new
// block of copies: 6 for a record that does not fit the file or the frame limit, or whose
// bytes cannot all be read; 13 when no copy can be made. Earlier copies are cleared first.
// On success pFrame and pPayload point into the copy; on failure they are left as they were.
s32 FetchIndexedFrame(CSPFile* file, FrameCopyList* copies, const SP_INDEX_INFO* index, SP_FRAME_INFO* frame);

class CFileParseBase : public IFileAnalzyer, public IFrameCallBack {
 public:
  static constexpr u32 kReadBlockSize = sp_limits::kFileBlockBytes;
  // Appended after the last block: the code 0xFFFFFFFF ends the last frame of
  // the formats that search for a frame's end.
  static constexpr u32 kFlushBytes = 4;

  // Takes ownership of streamParser, which may be null when its allocation failed.
  explicit CFileParseBase(IStreamAnalzyer* streamParser);
  ~CFileParseBase() override;
  CFileParseBase(const CFileParseBase&) = delete;
  CFileParseBase& operator=(const CFileParseBase&) = delete;

  // Reads the file block by block into the view and lets the stream parser cut it. After the
  // last block the view is set to the bytes the parser kept (SetInput(nullptr, 0)) and the
  // parser's Flush delivers what it still holds; then four 0xFF bytes are parsed.
  s32 Parse(CSPFile* file, IIndexCallBack* sink) override;
  s32 GetProgress(s32* percent) override;
  // Reads one indexed frame again, whole or not at all: 6 for a record that does not fit the
  // file or the frame limit, or whose bytes cannot all be read; 13 when no copy can be made.
  // On failure the record's pointers are left as they were.
  s32 GetFrameData(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) override;
  void Stop() override { stopped_.store(true, std::memory_order_relaxed); }
  s32 OnFrame(SP_FRAME_INFO* frame) override;

  // Benchmark seam: the read-ahead's chunk size (bytes, at least a page) and count (2 to 8)
  // for the Parse calls that start after it. Chunks smaller than a block give smaller views.
  static void SetReadAhead(u32 chunkBytes, u32 chunks);

 protected:
  // kept for the life of the parser
  CLogicData data_;
  IStreamAnalzyer* streamParser_;

  // per Parse
  IIndexCallBack* sink_ = nullptr;
  std::atomic<s64> fileSize_{0};
  std::atomic<s64> bytesRead_{0};
  std::atomic<bool> stopped_{false};  // set by Stop from any thread; never cleared
  s64 flushFrom_ = -1;                // during the final 0xFF parse: stream offset of those bytes

  // GetFrameData: its own handle on the file and the copies it handed out
  CSPFile frameFile_;
  FrameCopyList frameCopies_;
};
