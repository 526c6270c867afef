// Stream parser of New recordings: video key frames whose headers carry size,
// rate and date (00 00 01 FD for codec 4, 00 00 01 FB for codec 1), P frames
// that inherit all of that (00 00 01 FC, 00 00 01 FA), 00 00 01 F0 audio and
// 00 00 01 F1 data frames whose length is found at the next code.
#pragma once

#include "streamparser/core/sp_types.h"
#include "streamparser/core/stream_parse_base.h"

class CNewStream : public CStreamParseBase {
 public:
  static constexpr u32 kCodeKey4 = 0x000001FD;    // key frame, codec 4
  static constexpr u32 kCodeDelta4 = 0x000001FC;  // P frame
  static constexpr u32 kCodeKey1 = 0x000001FB;    // key frame, codec 1
  static constexpr u32 kCodeDelta1 = 0x000001FA;  // P frame
  static constexpr u32 kCodeData = 0x000001F1;
  static constexpr u32 kStreamType = 4;

  // Key frame header: code, variant, rate and scan, width / 8, height / 8, packed date, u32 length.
  static constexpr u32 kKeyHeaderSize = 16;
  // P frame header: code, u32 length.
  static constexpr u32 kDeltaHeaderSize = 8;
  // A data frame is read once this many bytes of it are there.
  static constexpr s32 kDataMinBytes = 17;

  u32 GetType() override { return kStreamType; }
  // A jump to another place of the data: P frames after it must not take the date and
  // picture of a key frame from before it.
  void OnClear() override { lastKeyFrame_ = SP_FRAME_INFO{}; }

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
  bool ParseKeyFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec);
  bool ParseDeltaFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec);
  bool ParseDataFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec);

  // per frame: the counter that numbers the frame in hand (null for an unread header)
  u32* counter_ = nullptr;

  // kept for the life of the stream
  u32 videoCounter_ = 1;
  u32 audioCounter_ = 1;
  u32 dataCounter_ = 1;
  SP_FRAME_INFO lastKeyFrame_{};
};

// Registry creator of the stream parser (the param is not used).
IStreamAnalzyer* CreateNewStream(u32 param);
