// Stream parser of ZRAV recordings: frames of a 24-byte header, typed extension
// blocks, payload and an 8-byte "zrav" trailer that repeats the frame length.
#pragma once

#include "streamparser/core/sp_types.h"
#include "streamparser/core/stream_parse_base.h"

class CZRAVStream : public CStreamParseBase {
 public:
  static constexpr u32 kCodeZRAV = 0x5A524156;  // "ZRAV": frame start
  static constexpr u32 kCodeZrav = 0x7A726176;  // "zrav": trailer
  static constexpr u32 kCodeZRII = 0x5A524949;  // "ZRII": registry key of the same format
  static constexpr u32 kStreamType = 8;
  static constexpr u32 kStreamType94 = 13;  // frames that carry extension 0x94

  static constexpr s32 kHeaderSize = 24;
  static constexpr s32 kTrailerSize = 8;
  static constexpr s32 kMinFrameLength = kHeaderSize + kTrailerSize;
  static constexpr u32 kPictureHeaderSize = 12;
  static constexpr u8 kSubKindPicture = 6;

  u32 GetType() override { return kStreamType; }

 protected:
  bool IsStartCode(u32 code) override;
  bool ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  bool CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  bool IsEndCode(u32 code) override;
  void SetFrameLength(s32 start, u32 code, s32 codeEnd, SP_FRAME_INFO* rec) override;

 private:
  // Marks the frame as untrusted: status 2, length 4; the base then searches its end
  // (and waits for more bytes when the trailer it finds is not complete yet).
  static bool Untrusted(SP_FRAME_INFO* rec);
  void WalkExtensions(const u8* ext, u32 n, SP_FRAME_INFO* rec);
  void CheckSequence(const SP_FRAME_INFO& rec);
  static void CheckPicture(SP_FRAME_INFO* rec);

  // kept for the life of the stream
  u32 lastVideoSeq_ = 0xFFFFFFFFu;
  SP_FRAME_INFO lastKeyFrame_{};

  // per frame, valid between ParseHeader and CheckFrame
  const u8* ext88_ = nullptr;  // payload checksum block
  bool ext89_ = false;
  bool ext94_ = false;
  u8 subKind_ = 0;
};

// Registry creator of the stream parser (the param is not used).
IStreamAnalzyer* CreateZRAVStream(u32 param);
