// SVAC elementary-stream parser: key-frame property from the NAL header at the
// first start code, picture size from the sequence header.
#pragma once

#include "base/jq_types.h"
#include "streamparser/core/sp_types.h"
#include "streamparser/es/es_parser.h"

class CSvacESParser : public CESParser {
 public:
  static constexpr u32 kEncodeType = 11;
  // The sequence header carries no rate; records without one get this.
  static constexpr u32 kDefaultFrameRate = 25;

  // Sets width and height from the sequence header at the first start code (or,
  // without one, from the frame's first bytes read as if they were one), and
  // frameRate when it is still 0. Always 0.
  s32 GetStreamInfo(const u8* data, s32 length, SP_FRAME_INFO* rec) override;
  // 0 when the first start code carries a sequence header, 1 otherwise.
  s32 GetFrameType(const u8* data, s32 length) override;
  u32 GetEncodeType() override { return kEncodeType; }
};
