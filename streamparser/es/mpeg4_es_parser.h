// MPEG-4 Visual (ISO/IEC 14496-2) elementary-stream parser: key-frame property
// from the start codes, frame rate and picture size from the video object layer.
#pragma once

#include "base/jq_types.h"
#include "streamparser/core/sp_types.h"
#include "streamparser/es/es_parser.h"

class CMPEG4ESParser : public CESParser {
 public:
  static constexpr u32 kEncodeType = 1;
  // Rate reported when the layer has no fixed VOP rate or gives an unusable one.
  static constexpr u32 kDefaultFrameRate = 25;

  // 0 when a rectangular video object layer header was read, -1 otherwise.
  // May set frameRate, width and height of rec; no other field is touched.
  s32 GetStreamInfo(const u8* data, s32 length, SP_FRAME_INFO* rec) override;
  // 0 when a visual object sequence or video object starts first, 1 when a VOP
  // starts first, -1 when neither is found.
  s32 GetFrameType(const u8* data, s32 length) override;
  u32 GetEncodeType() override { return kEncodeType; }
};
