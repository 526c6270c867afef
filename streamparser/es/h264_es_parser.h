// H.264 elementary-stream parser: picture size and frame rate from the SPS,
// PPS and slice headers of one access unit, and the key-frame property from
// its NAL unit types.
#pragma once

#include "h264parser/h264.h"
#include "streamparser/es/es_parser.h"

class CH264ESParser : public CESParser {
 public:
  CH264ESParser() = default;
  ~CH264ESParser() override;
  CH264ESParser(const CH264ESParser&) = delete;
  CH264ESParser& operator=(const CH264ESParser&) = delete;

  // Every call parses as if from a freshly opened context: what a frame says
  // is all that counts. Without a rate in the headers, or when the parse fails,
  // the frame rate is 25.
  s32 GetStreamInfo(const u8* data, s32 length, SP_FRAME_INFO* rec) override;
  // 0 at the first SPS, 1 at the first non-IDR slice, -1 when neither comes.
  s32 GetFrameType(const u8* data, s32 length) override;
  u32 GetEncodeType() override;

 private:
  // scratch: one parsing context, opened on first use and reset before every
  // call, so frames do not pay for a fresh 2 MiB buffer each
  H264_STREAM_CONTEXT* context_ = nullptr;
};
