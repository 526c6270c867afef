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
    rec->encodeType = keyFrameInfo_.encodeType;
    rec->scanMode = keyFrameInfo_.scanMode;
    rec->width = keyFrameInfo_.width;
    rec->height = keyFrameInfo_.height;
    rec->codecVariant = keyFrameInfo_.codecVariant;
    rec->frameRate = keyFrameInfo_.frameRate;
  }
  void Reset() { keyFrameInfo_ = SP_FRAME_INFO{}; }

 private:
  // kept for the life of the stream: the last key frame's record (its pointers are never used)
  SP_FRAME_INFO keyFrameInfo_{};
};
