// Joins the video PES payloads of a program stream into whole pictures and
// describes each with an elementary-stream parser. A picture is complete when
// the payload of the next one begins.
#pragma once

#include <memory>

#include "streamparser/core/sp_types.h"
#include "streamparser/es/es_parser.h"
#include "streamparser/stream/grow_buffer.h"

// Codec numbers of the video elementary streams the MPEG-2 parsers describe.
constexpr s32 kCodecMPEG4 = 1;
constexpr s32 kCodecH264 = 4;
constexpr s32 kCodecSVAC = 11;

// A new elementary-stream parser for a codec number (1, 4 or 11); null for another
// number or when the allocation fails.
CESParser* CreateVideoESParser(s32 codec);

class VideoFrameAssembler {
 public:
  // Pictures go to sink as records with streamType kAssembledStreamType; a picture
  // dropped for its size goes as a record with status SP_STATUS_FRAMES_LOST.
  static constexpr u32 kAssembledStreamType = 11;

  explicit VideoFrameAssembler(IFrameCallBack* sink,
                               u32 maxPictureBytes = sp_limits::kMaxAssembledFrameBytes);

  bool HasParser() const { return esParser_ != nullptr; }
  void SetCodecHint(s32 codec) { codecHint_ = codec; }
  // One PES payload: completes the collected picture when these bytes begin a new one,
  // then collects them. 13 when the parser cannot be created.
  s32 Feed(const u8* bytes, u32 n);
  // The end of the stream: completes what is collected, without the picture-start test.
  void Finish();

 private:
  bool BeginsPicture(const u8* bytes, u32 n) const;
  void Complete();

  // kept for the life of the stream
  std::unique_ptr<CESParser> esParser_;
  s32 codecHint_ = -1;
  IFrameCallBack* sink_;
  GrowBuffer buffer_;
  u32 frameSeq_ = 1;
  SP_FRAME_INFO keyFrameInfo_{};

  // per picture
  bool dropping_ = false;  // the picture passed the size limit: its bytes are skipped
};
