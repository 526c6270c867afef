// The parser library's six functions over integer handles 1..1023 (0 = failure).
#pragma once

#include "streamparser/core/sp_types.h"

// Index callback: (file analyzer, frame, index, progress 0-100, userData). After the
// last frame it is called once more with null records and progress 100.
using SP_IndexCallback = s32(JQ_STDCALL*)(void* analyzer, SP_FRAME_INFO* frame, SP_INDEX_INFO* index,
                                          s32 progress, void* userData);

s32 SP_CreateStream(u32 extraBufferSize);
s32 SP_InputData(s32 handle, const u8* data, u32 length);
s32 SP_GetOneFrame(s32 handle, SP_FRAME_INFO* frame);
s32 SP_ClearBuffer(s32 handle);
s32 SP_OpenFileIndex(const char* fileName, SP_IndexCallback callback, void* userData);
s32 SP_Close(s32 handle);

// Beyond the six: what a stream handle has recognised, for a caller that can then skip
// work whose outcome is already known (the plug-in's time-range scan).
enum SP_StreamKind : s32 {
  kSPStreamUnknown = -1,  // no format chosen yet
  kSPStreamNoParser = 0,  // a format without a stream parser: no record will come
  kSPStreamUndated = 1,   // a parser whose records never carry a calendar date
  kSPStreamDated = 2,     // a parser whose records may carry one
};
// *kind = the handle's SP_StreamKind: 0, SP_ERR_PARAM for a null kind, SP_ERR_HANDLE for a bad handle.
s32 SP_GetStreamKind(s32 handle, s32* kind);
