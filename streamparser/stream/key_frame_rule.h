// The key-frame rule of the stream parsers that describe pictures with an
// elementary-stream parser: a key frame's record is kept, and pictures that are
// not key frames take their codec, scan mode, size and rate from it (zeros
// before the first key frame).
#pragma once

#include "streamparser/core/sp_types.h"

// A video record whose elementary-stream parser called it a key frame: the rule keeps it.
inline bool IsKeyFrame(const SP_FRAME_INFO& rec) {
  constexpr u32 kVideo = 1;
  constexpr u32 kKeyFrame = 0;
  return rec.frameType == kVideo && rec.frameSubType == kKeyFrame;
}

// Applies the rule to rec, a video record the elementary-stream parser has filled.
inline void ApplyKeyFrameRule(SP_FRAME_INFO* rec, SP_FRAME_INFO* keyFrameInfo) {
  if (IsKeyFrame(*rec)) {
    *keyFrameInfo = *rec;
    return;
  }
  rec->encodeType = keyFrameInfo->encodeType;
  rec->scanMode = keyFrameInfo->scanMode;
  rec->width = keyFrameInfo->width;
  rec->height = keyFrameInfo->height;
  rec->codecVariant = keyFrameInfo->codecVariant;
  rec->frameRate = keyFrameInfo->frameRate;
}
