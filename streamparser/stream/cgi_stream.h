// Stream parser of CGI frames, the devices' network format: back-to-back frames
// of a 24-byte header beginning with "ZR", typed information blocks and the
// payload, without trailer. A frame ends where its length says, and the next
// "ZR" header (or the four 0xFF bytes after a file) must follow at once.
#pragma once

#include "streamparser/core/sp_types.h"
#include "streamparser/core/stream_parse_base.h"
#include "streamparser/stream/device_common.h"

class CCGIStream : public CStreamParseBase {
 public:
  static constexpr u32 kStreamType = 16;
  static constexpr u32 kHeaderSize = 24;
  static constexpr u32 kTagHigh = 0x5A52;  // "ZR" in a code's two high bytes
  static constexpr u8 kKindAudio = 0x10;
  static constexpr u8 kKindVideo = 0x20;
  static constexpr u8 kBlockAudio = 0x11;
  static constexpr u8 kBlockVideo = 0x21;

  u32 GetType() override { return kStreamType; }

 protected:
  bool IsStartCode(u32 code) override;
  bool ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  bool CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  bool IsEndCode(u32 code) override { return IsSuccessor(code); }

 private:
  // A "ZR" header, or the end a file parser appends.
  static bool IsSuccessor(u32 code);

  // kept for the life of the stream
  device_common::VideoSequence videoSeq_;
  device_common::LocalTime localTime_;
};

// Fills rec from the information blocks of a frame (area: the bytes of its information area).
void WalkCGIInfoBlocks(const u8* area, u32 size, SP_FRAME_INFO* rec);

// Registry creator of the stream parser (the param is not used).
IStreamAnalzyer* CreateCGIStream(u32 param);
