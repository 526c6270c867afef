// The elementary-stream parser interface: picture description, key-frame
// property and codec number of one whole coded frame (start codes included).
#pragma once

#include "base/jq_types.h"
#include "streamparser/core/sp_types.h"

class CESParser {
 public:
  virtual ~CESParser() = default;
  // Writes frameRate, width and height of rec from the headers in the frame and
  // touches no other field. 0 when the headers were understood, -1 otherwise.
  virtual s32 GetStreamInfo(const u8* data, s32 length, SP_FRAME_INFO* rec) = 0;
  // 0 = key frame, 1 = other picture, -1 = not recognised.
  virtual s32 GetFrameType(const u8* data, s32 length) = 0;
  // Codec number reported in SP_FRAME_INFO::encodeType.
  virtual u32 GetEncodeType() = 0;
};
