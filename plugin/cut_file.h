// Cuts a time span of an indexed recording out to a new file: the bytes from
// the key frame at or before the start to the end of the first frame at or
// after the end, as the frame queue computes them, copied in blocks of 1 MiB.
// The clip is never written over its source (the file layer refuses to
// create a file that is open for reading without write sharing, whatever
// path or link names it), and a clip that could not be written whole is
// removed.
#pragma once

#include "base/jq_types.h"
#include "plugin/frame_queue.h"

// Block size of the copy.
constexpr u32 kCutBlockBytes = 1048576;

class CCutFile {
 public:
  explicit CCutFile(CFrameQueue* queue) : queue_(queue) {}
  virtual ~CCutFile() = default;
  CCutFile(const CCutFile&) = delete;
  CCutFile& operator=(const CCutFile&) = delete;

  // Writes the clip of [from, to] of source to output. 1 when every byte of
  // the range was written; 0 when the queue has no range for the span, the
  // source cannot be read, the output cannot be created, or a read or write
  // fails (the output is removed then).
  s32 Cut(u32 from, u32 to, const char* source, const char* output);

 private:
  CFrameQueue* queue_;
};
