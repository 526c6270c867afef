// Stream parser of ZRAV recordings: frames of a 24-byte header, typed extension
// blocks, payload and an 8-byte "zrav" trailer that repeats the frame length.
#pragma once

#include "streamparser/core/byte_reader.h"
#include "streamparser/core/sp_types.h"
#include "streamparser/core/stream_parse_base.h"
#include "streamparser/stream/device_common.h"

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
  // End of the data: what is held is parsed once more, and a frame whose length runs
  // past the data is broken (status 2) rather than awaited; its end is searched, so
  // the scan goes on at the next sync code.
  s32 Flush(CLogicData* data, IFrameCallBack* sink) override;

 protected:
  bool IsStartCode(u32 code) override;
  bool ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  bool CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  bool IsEndCode(u32 code) override;
  void DeliverFrame(SP_FRAME_INFO* rec) override;
  void SetFrameLength(s32 start, u32 code, s32 codeEnd, SP_FRAME_INFO* rec) override;

 private:
  // The 24-byte frame header, in file order.
  struct Header {
    u32 magic = 0;
    u8 kind = 0;
    u8 subKind = 0;
    u32 sequence = 0;
    u32 length = 0;
    u32 dateTime = 0;
    u16 timeStamp = 0;
    u8 extLength = 0;
    u8 checksum = 0;
  };
  [[nodiscard]] static bool ReadHeader(ByteReader r, Header* h);
  // Marks the frame as untrusted: status 2, length 4; the base then searches its end
  // (and waits for more bytes when the trailer it finds is not complete yet).
  static bool Untrusted(SP_FRAME_INFO* rec);
  // Walks the blocks that start in the first extLength bytes of body (the frame after
  // its header); a block is read whole as long as it lies inside the frame.
  void WalkExtensions(ByteReader body, u32 extLength, SP_FRAME_INFO* rec);
  void ReadExtension(u8 tag, ByteReader block, SP_FRAME_INFO* rec);
  void CheckSequence(const SP_FRAME_INFO& rec);
  static void CheckPicture(SP_FRAME_INFO* rec);

  // kept for the life of the stream
  device_common::VideoSequence videoSequence_;
  SP_FRAME_INFO lastKeyFrame_{};  // the last I frame that passed its checks

  // per frame, valid between ParseHeader and DeliverFrame
  bool keyFrame_ = false;
  bool payloadSum_ = false;  // a 0x88 block was present
  u32 payloadSumValue_ = 0;
  u8 payloadSumMethod_ = 0;
  bool ext89_ = false;
  bool ext94_ = false;
  u8 subKind_ = 0;
};

// Registry creator of the stream parser (the param is not used).
IStreamAnalzyer* CreateZRAVStream(u32 param);
