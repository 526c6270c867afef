// Stream parser of bare MPEG-4 Visual elementary streams, optionally interleaved
// with short audio frames (00 00 01 F0, codec, rate index, u16 length). A frame
// runs from its start code to the next one: key frames begin with a video object
// or visual object sequence code, other pictures with a VOP code.
#pragma once

#include "streamparser/core/sp_types.h"
#include "streamparser/core/stream_parse_base.h"
#include "streamparser/es/mpeg4_es_parser.h"

class CRawMPEG4Stream : public CStreamParseBase {
 public:
  static constexpr u32 kCodeVideoObject0 = 0x00000100;
  static constexpr u32 kCodeVideoObject1 = 0x00000101;
  static constexpr u32 kCodeSequence = 0x000001B0;
  static constexpr u32 kCodeVop = 0x000001B6;
  static constexpr u32 kCodeAudio = 0x000001F0;
  static constexpr u32 kStreamType = 11;
  static constexpr u32 kAudioStreamType = 6;
  // A key frame's headers are looked for in its first bytes, and a picture is not cut
  // before that many bytes have come.
  static constexpr s32 kHeaderWindow = 100;
  static constexpr s32 kAudioHeaderSize = 8;

  CRawMPEG4Stream() : CRawMPEG4Stream(kAudioHeaderSize) {}

  bool DatesFrames() const override { return false; }
  u32 GetType() override { return kStreamType; }
  // End of a file: the frame in progress ends with the data and is delivered, since
  // no start code follows the last frame. A stream handle never calls this.
  s32 Flush(CLogicData* data, IFrameCallBack* sink) override;

 protected:
  bool IsStartCode(u32 code) override;
  bool ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  bool CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  bool IsEndCode(u32 code) override { return IsFrameCode(code); }
  void DeliverFrame(SP_FRAME_INFO* rec) override;

  // Audio frame with its header of audioHeaderSize bytes; false until its bytes and the
  // four after it have come.
  virtual bool ParseAudio(CLogicData* data, s32 start, SP_FRAME_INFO* rec);
  // True when a start code follows the audio frame of frameLength bytes at start.
  virtual bool CheckAudioEnd(CLogicData* data, s32 start, u32 frameLength);

  explicit CRawMPEG4Stream(s32 audioHeaderSize) : audioHeaderSize_(audioHeaderSize) {}

 private:
  static bool IsFrameCode(u32 code) {
    return code == kCodeVideoObject0 || code == kCodeVideoObject1 || code == kCodeSequence ||
           code == kCodeVop || code == kCodeAudio;
  }
  bool ParseKeyFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec);
  bool ParsePicture(CLogicData* data, s32 start, SP_FRAME_INFO* rec);
  // Position of the first byte of the first frame code whose last byte lies at or after
  // from, fed from a register holding code; -1 when the data ends first (the data's
  // length at the end of a file).
  s32 FindEnd(const CLogicData* data, s32 from, u32 code) const;
  // Sets the frame's length and pointers for a frame that ends at end.
  static bool SetFrame(CLogicData* data, s32 start, s32 end, SP_FRAME_INFO* rec);

  // kept for the life of the stream
  const s32 audioHeaderSize_;
  u32 videoCounter_ = 1;
  u32 audioCounter_ = 1;
  CMPEG4ESParser esParser_;
  SP_FRAME_INFO lastKeyFrame_{};
};

// The inner parser of HB streams: the same frames, but audio frames carry a 16-byte
// header and are taken without looking at what follows them.
class CRawMPEG4StreamEx : public CRawMPEG4Stream {
 public:
  static constexpr s32 kAudioHeaderSizeEx = 16;
  CRawMPEG4StreamEx() : CRawMPEG4Stream(kAudioHeaderSizeEx) {}

 protected:
  bool CheckAudioEnd(CLogicData* /*data*/, s32 /*start*/, u32 /*frameLength*/) override { return true; }
};

// Registry creator of the stream parser (the param is not used).
IStreamAnalzyer* CreateRawMPEG4Stream(u32 param);
