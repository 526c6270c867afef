// Building the host's frame record from a parser record, and the tests on it
// that the queue and the scanner share.
#pragma once

#include "include/JQ_FileSource.h"
#include "streamparser/core/sp_types.h"

// Value of JQ_FRAME_INFO::size in every record.
constexpr u32 kJqFrameInfoSizeWord = 252;

// Fills out from frame: size 252, the carried fields, the pointers as given and
// time = the calendar conversion of the frame's date.
void FillFrameInfo(const SP_FRAME_INFO& frame, JQ_FRAME_INFO* out);

// Where the payload starts inside the frame: pPayload - pFrame, clamped to
// [0, frameLength] so that a damaged record never points outside its frame.
u32 HeaderLength(const SP_FRAME_INFO& frame);

inline bool IsVideoKeyFrame(const JQ_FRAME_INFO& info) {
  return info.frameType == 1 && info.frameSubType == 0;
}
bool HasValidDate(const JQ_FRAME_INFO& info);
