// H.264 elementary-stream parser: picture size and frame rate from the SPS,
// PPS and slice headers of one access unit, and the key-frame property from
// its NAL unit types.
#pragma once

#include <atomic>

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
  // scratch: a parsing context left by the last call, reset, for the next one to take. A call
  // that finds none (another thread holds it) opens its own, so one object serves any number
  // of threads without a lock and a single caller pays for no 2 MiB buffer per frame.
  std::atomic<H264_STREAM_CONTEXT*> spare_{nullptr};
};
