// The key-frame rule of the parsers that describe pictures from the elementary
// stream: a video key frame's record is kept, and every other video record takes
// its codec, scan mode, picture size, codec variant and frame rate from it. Pictures
// before the first key frame thus carry zeros.
#pragma once

#include "streamparser/core/sp_types.h"

// A video record whose elementary-stream parser called it a key frame: the rule keeps it.
inline bool IsKeyFrame(const SP_FRAME_INFO& rec) {
  constexpr u32 kVideo = 1;
  constexpr u32 kKeyFrame = 0;
  return rec.frameType == kVideo && rec.frameSubType == kKeyFrame;
}

// The fields a picture takes from its key frame: codec, scan mode, size, codec variant, rate.
inline void TakeKeyFrameDescription(const SP_FRAME_INFO& key, SP_FRAME_INFO* rec) {
  rec->encodeType = key.encodeType;
  rec->scanMode = key.scanMode;
  rec->width = key.width;
  rec->height = key.height;
  rec->codecVariant = key.codecVariant;
  rec->frameRate = key.frameRate;
}

// Applies the rule to rec, a video record the elementary-stream parser has filled, with
// *keyFrameInfo the last key frame's record.
inline void ApplyKeyFrameRule(SP_FRAME_INFO* rec, SP_FRAME_INFO* keyFrameInfo) {
  if (IsKeyFrame(*rec)) {
    *keyFrameInfo = *rec;
    return;
  }
  TakeKeyFrameDescription(*keyFrameInfo, rec);
}

// The rule with its own keyFrameInfo, for parsers whose records of every kind pass through it.
class KeyFrameRule {
 public:
  static constexpr u32 kTypeVideo = 1;

  // Applied to a record once the elementary-stream parser has filled it; other kinds are left alone.
  void Apply(SP_FRAME_INFO* rec) {
    if (rec->frameType == kTypeVideo) ApplyKeyFrameRule(rec, &keyFrameInfo_);
  }
  static void TakeDescription(const SP_FRAME_INFO& key, SP_FRAME_INFO* rec) {
    TakeKeyFrameDescription(key, rec);
  }
  void Reset() { keyFrameInfo_ = SP_FRAME_INFO{}; }

 private:
  // kept for the life of the stream: the last key frame's record (its pointers are never used)
  SP_FRAME_INFO keyFrameInfo_{};
};
