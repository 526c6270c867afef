// File parser of AVI files: reads the header list, finds the 'movi' list and then
// follows the 'idx1' index (offsets relative to 'movi' or absolute) or walks the
// chunks of 'movi', reporting every chunk with its file offsets and its bytes.
#pragma once

#include <atomic>
#include <memory>

#include "base/sp_file.h"
#include "streamparser/core/file_analyzer_iface.h"
#include "streamparser/core/file_cursor.h"
#include "streamparser/core/file_parse_base.h"
#include "streamparser/es/es_parser.h"
#include "streamparser/stream/avi_header.h"

class CAviFile : public IFileAnalzyer {
 public:
  CAviFile() = default;
  ~CAviFile() override;
  CAviFile(const CAviFile&) = delete;
  CAviFile& operator=(const CAviFile&) = delete;

  // 0 when the chunks were reported; 6 without a file; 9 when there is no header list or no
  // 'movi' list before the end of the file; 13 when memory runs out; -1 when stopped
  // before 'movi'.
  s32 Parse(CSPFile* file, IIndexCallBack* sink) override;
  s32 GetProgress(s32* percent) override;
  s32 GetFrameData(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) override;
  void Stop() override { stopFlag_.store(true, std::memory_order_relaxed); }

  const avi::Headers& Headers() const { return headers_; }

 private:
  // Bytes of a file read in blocks, so that neighbouring small reads cost one read
  // of the file, and handed out in place.
  class Window {
   public:
    explicit Window(CSPFile* file) : file_(file) {}
    bool Allocate();
    // The n bytes at offset, valid until the next call; null when the file does not hold
    // them all (or they are more than a block).
    const u8* Get(u64 offset, u32 n);
    // Reads n bytes at offset into out, past the window; false on a short read.
    [[nodiscard]] bool ReadExact(u64 offset, u8* out, u32 n);

   private:
    CSPFile* file_;
    std::unique_ptr<u8[]> bytes_;
    u64 start_ = 0;
    u32 length_ = 0;
  };

  s32 ReadHeaderList(u64* end);
  s32 FindMovi(u64 from, u64* moviAt);
  // The 'idx1' after 'movi', if it is there: its data offset and size (clamped to the file).
  bool FindIndex(u64 moviEnd, u64* dataAt, u64* size);
  s32 FollowIndex(u64 moviAt, u64 dataAt, u64 size);
  s32 WalkChunks(u64 moviAt, u64 moviEnd);
  // Reports one chunk: the record is filled from the headers, its bytes are read when the
  // file holds them (else status 2). 13 when memory runs out.
  s32 Report(u32 id, u64 frameOffset, u32 size, const u32* indexFlags, Window* frames);
  // Where 'movi' ends, as far as the file goes; a list size of 0 (never written) runs to the end.
  u64 MoviEnd(u64 moviAt, u32 moviSize) const;

  // kept for the life of the parser
  avi::Headers headers_;
  CESParser* esParser_ = nullptr;
  std::atomic<bool> stopFlag_{false};

  // per Parse
  IIndexCallBack* sink_ = nullptr;
  FileCursor reader_{nullptr};
  u64 headerListSize_ = 0;
  std::atomic<u64> fileSize_{1};
  std::atomic<u64> position_{0};  // the reader's position, for the progress of a walk
  std::atomic<u64> indexBytesRead_{0};
  std::atomic<u64> indexSize_{1};
  std::atomic<bool> walking_{false};
  bool relativeOffsets_ = false;
  bool firstEntry_ = true;
  u64 lastFrameOffset_ = 0;

  // frames larger than a window, read during Parse
  FrameCopyList parseCopies_;

  // GetFrameData: a handle of its own on the file and the copy it handed out
  CSPFile frameFile_;
  FrameCopyList frameCopies_;
};

// Registry creator of the file parser (the param is not used).
IFileAnalzyer* CreateAviFile(u32 param);
