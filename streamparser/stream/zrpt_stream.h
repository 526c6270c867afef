// Stream parser of ZRPT recordings: "ZRPT" video frames carrying MPEG-4 Visual,
// whose picture size, rate and key flag come from the elementary stream itself,
// and 00 00 01 F0 audio frames. A frame ends where its length says, and the next
// frame's code must follow at once.
#pragma once

#include "streamparser/core/sp_types.h"
#include "streamparser/core/stream_parse_base.h"
#include "streamparser/es/mpeg4_es_parser.h"

class CZRPTStream : public CStreamParseBase {
 public:
  static constexpr u32 kCodeZRPT = 0x5A525054;  // "ZRPT": video frame
  static constexpr u32 kStreamType = 3;
  static constexpr u32 kAudioStreamType = 6;
  // Video header: "ZRPT" and a u32 payload length.
  static constexpr u32 kVideoHeaderSize = 8;
  // Size reported for a key frame whose object-layer header cannot be read.
  static constexpr u32 kDefaultWidth = 352;
  static constexpr u32 kDefaultHeight = 288;
  // Payload bytes the object-layer header is looked for in.
  static constexpr u32 kStreamInfoBytes = 100;

  bool DatesFrames() const override { return false; }
  u32 GetType() override { return kStreamType; }

 protected:
  bool IsStartCode(u32 code) override;
  bool ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  bool CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  bool IsEndCode(u32 code) override;
  // Numbers the frame when it goes out: a header may be read several times before its
  // frame is complete, and the numbers must not depend on how the data was cut.
  void DeliverFrame(SP_FRAME_INFO* rec) override;

 private:
  // The codes that may follow a frame: the format's start codes and the file's end.
  static bool IsFrameEnd(u32 code);
  bool ParseVideo(CLogicData* data, s32 start, SP_FRAME_INFO* rec);
  // Key flag, size, rate and time code from the MPEG-4 Visual payload.
  void AnalyseElementaryStream(const u8* payload, u32 length, SP_FRAME_INFO* rec);
  // The frame-rate and time-code rules at every start code of a key frame's payload.
  static void ScanHeaderCodes(const u8* payload, u32 length, SP_FRAME_INFO* rec);

  // per frame: the counter that numbers the frame in hand (null for an unread header)
  u32* counter_ = nullptr;

  // kept for the life of the stream
  u32 videoCounter_ = 1;
  u32 audioCounter_ = 1;
  SP_FRAME_INFO lastKeyFrame_{};
  CMPEG4ESParser esParser_;
};

// Registry creator of the stream parser (the param is not used).
IStreamAnalzyer* CreateZRPTStream(u32 param);
