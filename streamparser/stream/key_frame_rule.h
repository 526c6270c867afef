// The key-frame rule of the parsers that describe pictures from the elementary
// stream: a video key frame's record is kept, and every other video record takes
// its codec, scan mode, picture size, codec variant and frame rate from it. Pictures
// before the first key frame thus carry zeros.
#pragma once

#include "streamparser/core/sp_types.h"

class KeyFrameRule {
 public:
  static constexpr u32 kTypeVideo = 1;
  static constexpr u32 kSubKey = 0;

  // Applied to a record once the elementary-stream parser has filled it; other kinds are left alone.
  void Apply(SP_FRAME_INFO* rec) {
    if (rec->frameType != kTypeVideo) return;
    if (rec->frameSubType == kSubKey) {
      keyFrameInfo_ = *rec;
      return;
    }
    TakeDescription(keyFrameInfo_, rec);
  }
  // The fields a picture takes from its key frame: codec, scan mode, size, codec variant, rate.
  static void TakeDescription(const SP_FRAME_INFO& key, SP_FRAME_INFO* rec) {
    rec->encodeType = key.encodeType;
    rec->scanMode = key.scanMode;
    rec->width = key.width;
    rec->height = key.height;
    rec->codecVariant = key.codecVariant;
    rec->frameRate = key.frameRate;
  }
  void Reset() { keyFrameInfo_ = SP_FRAME_INFO{}; }

 private:
  // kept for the life of the stream: the last key frame's record (its pointers are never used)
  SP_FRAME_INFO keyFrameInfo_{};
};
