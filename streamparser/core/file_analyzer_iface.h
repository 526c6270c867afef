// The file parser contract that the file analyzer drives on its worker thread.
#pragma once

#include "streamparser/core/sp_types.h"

class CSPFile;

class IFileAnalzyer {
 public:
  virtual ~IFileAnalzyer() = default;
  // Read the whole file from its current position, one sink->OnIndex per frame in file
  // order; return when the file is done or Stop was called.
  virtual s32 Parse(CSPFile* file, IIndexCallBack* sink) = 0;
  virtual s32 GetProgress(s32* percent) = 0;
  // Read one indexed frame's bytes again and point the record's pFrame and pPayload at them.
  virtual s32 GetFrameData(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) = 0;
  // Ask a running Parse to end soon; callable from another thread.
  virtual void Stop() = 0;

  // Formats whose frames are not one contiguous range of the file (a prefix, start codes
  // or headers added, pieces joined) hand them out only through GetFrameData: true for
  // those. Their OpenFrameFetch reads what GetFrameData needs of the file, without
  // indexing it: 0, or the code Parse would give for the same failure.
  virtual bool FetchesFrames() const { return false; }
  virtual s32 OpenFrameFetch(CSPFile* file) {
    (void)file;
    return SP_ERR_FORMAT;
  }
};
