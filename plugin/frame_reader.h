// The plug-in's one checked way to fetch the bytes of an indexed frame: a file
// reader that owns its buffer. A frame is handed out only when every one of its
// bytes was read; one that is longer than any parser produces, lies beyond the
// end of the file, or comes back short (the file was truncated, a read failed)
// is refused, so stale buffer bytes never pass for a frame. Formats whose
// frames are not one range of the file (MP4: parameter sets, start codes and
// ADTS headers added to the samples) are fetched through their file parser,
// opened with the file, so the host gets the bytes the index was made of.
#pragma once

#include <memory>

#include "base/jq_file.h"
#include "base/jq_types.h"
#include "include/JQ_FileSource.h"
#include "streamparser/core/frame_fetch.h"
#include "streamparser/core/limits.h"

// Size of a reader's buffer once it is first needed.
constexpr u32 kFrameBufferBytes = 1048576;
// The largest frame any parser of the library produces: a buffer grows to this
// size once when a longer frame than it holds comes; an entry that claims more
// is never read.
using sp_limits::kMaxFrameBytes;

class CFrameReader {
 public:
  // The buffer is allocated by the first Read (kFrameBufferBytes, or the largest frame
  // there is when a longer frame comes first) and not zero-filled: every byte handed
  // out was read. Frame() is null until then.
  CFrameReader() = default;
  virtual ~CFrameReader() = default;
  CFrameReader(const CFrameReader&) = delete;
  CFrameReader& operator=(const CFrameReader&) = delete;

  // Opens path for reading while others may read it (regular files only). A
  // file already open is closed first. False when it cannot be opened. A file
  // whose frames come through its parser, and whose parser cannot read what it
  // needs, opens but gives no frame.
  bool Open(const char* path);
  void Close();
  // The frames of the open file come through its file parser.
  bool FetchesThroughParser() {
    OpenFetch();
    return fetch_ != nullptr;
  }

  // Reads the whole frame of entry into the buffer. True only when all
  // entry.info.frameLength bytes at entry.fileOffset were read; the buffer's
  // contents are unspecified after a false.
  [[nodiscard]] bool Read(const JQ_INDEX_ENTRY& entry);

  // The buffer the last successful Read filled, from the frame's first byte; null before the first.
  u8* Frame() { return buffer_.get(); }
  // The longest frame read without growing the buffer: kFrameBufferBytes until a
  // longer frame came, then kMaxFrameBytes (also before the buffer is allocated).
  u32 BufferSize() const { return bufferSize_; }

 private:
  bool Inside(const JQ_INDEX_ENTRY& entry) const;
  bool EnsureBuffer(u32 need);
  u64 QuerySize();
  bool ReadThroughParser(const JQ_INDEX_ENTRY& entry);
  // Learns, once per open file, whether its frames come through its parser. Done at the
  // first frame, so that opening a file whose index is empty reads nothing of it.
  void OpenFetch();

  struct FetchClose {
    void operator()(CFrameFetch* f) const { SP_CloseFrameFetch(f); }
  };

  // kept while a file is open
  JQ_SOFT_BASE::CJQFile file_;
  u64 fileSize_ = 0;  // as last queried; queried again when a frame lies beyond it (the file may grow)
  std::unique_ptr<char[]> path_;                    // of the open file, until OpenFetch
  std::unique_ptr<CFrameFetch, FetchClose> fetch_;  // the file parser, for frames that are not ranges
  bool noFrames_ = false;                           // they are not ranges, and the parser failed
  // the buffer, kept for the life of the reader
  std::unique_ptr<u8[]> buffer_;  // null until the first Read
  u32 bufferSize_ = kFrameBufferBytes;
};
