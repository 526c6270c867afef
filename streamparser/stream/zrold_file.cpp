#include "streamparser/stream/zrold_file.h"

#include <new>

#include "streamparser/stream/zrold_stream.h"

CZROldFile::CZROldFile(u32 param) : CFileParseBase(new (std::nothrow) CZROldStream(param)) {}

s32 CZROldFile::OnFrame(SP_FRAME_INFO* frame) {
  if (frame != nullptr && frame->streamType == CZROldStream::kStreamType16) {
    ended_ = true;
    Stop();
  }
  // The records that the same block still brings after it are not indexed either.
  if (ended_) return 0;
  return CFileParseBase::OnFrame(frame);
}

IFileAnalzyer* CreateZROldFile(u32 param) { return new (std::nothrow) CZROldFile(param); }
