// Stream parser of ZROld data, the oldest format of the device family: audio
// frames 00 00 01 F0 with headers of 8 or 16 bytes, the layout worked out from
// the first frame. The start code of another device format hands the whole
// stream over for good to that format's parser, created through the registry.
#pragma once

#include "streamparser/core/sp_types.h"
#include "streamparser/core/stream_parse_base.h"

class CZROldStream : public IStreamAnalzyer {
 public:
  static constexpr u32 kCodeAudio = 0x000001F0;
  static constexpr u32 kStreamType8 = 4;   // audio with 8-byte headers
  static constexpr u32 kStreamType16 = 5;  // audio with 16-byte headers
  // Layouts of the audio header.
  static constexpr s32 kLayoutUnknown = -1;
  static constexpr s32 kLayout8 = 0;
  static constexpr s32 kLayout16 = 1;

  explicit CZROldStream(u32 extraBufferSize = 0) : extraBufferSize_(extraBufferSize) {}
  ~CZROldStream() override;
  CZROldStream(const CZROldStream&) = delete;
  CZROldStream& operator=(const CZROldStream&) = delete;

  s32 Parse(CLogicData* data, IFrameCallBack* sink) override;
  u32 GetType() override { return inner_ != nullptr ? inner_->GetType() : 0; }
  // End of a file: the frame in progress ends with the data and is delivered.
  s32 Flush(CLogicData* data, IFrameCallBack* sink) override;
  void OnClear() override {
    if (inner_ != nullptr) inner_->OnClear();
  }
  // True for the start codes that hand the stream over.
  static bool IsHandOverCode(u32 code);
  bool HandedOver() const { return inner_ != nullptr; }

 private:
  // What one walk over the view met.
  struct Walk {
    u32 handOver = 0;  // the hand-over code met, 0 for none
    s32 keep = 0;      // view position from which the bytes are kept
    bool keepAll = false;
  };
  s32 ParseNative(CLogicData* data, IFrameCallBack* sink, bool atEnd);
  // Walks the view's frames; with a sink it delivers them, without one it only looks.
  Walk WalkFrames(CLogicData* data, IFrameCallBack* sink, bool atEnd);
  // Where the frame at start ends, and whether another audio code follows it there.
  struct Extent {
    s32 headerSize = 0;
    s32 length = 0;  // the frame's bytes, header included
    bool followed = false;
  };
  // The frame at start with a header of headerSize bytes: false while it is not all there.
  // At the end of a file a frame that ends with the data counts as followed.
  static bool Measure(const CLogicData& data, s32 start, s32 headerSize, bool atEnd, Extent* out);
  // The frame at start with the layout known, or found from it (which sets the layout);
  // false while more bytes are needed.
  bool Decide(const CLogicData& data, s32 start, bool atEnd, Extent* out);
  // The record of a decided frame; one not followed by audio covers its code only.
  static void Fill(CLogicData* data, s32 start, const Extent& e, SP_FRAME_INFO* rec);
  s32 HandOver(u32 code, CLogicData* data, IFrameCallBack* sink);

  // kept for the life of the stream
  IStreamAnalzyer* inner_ = nullptr;  // owned; set for good by a hand-over
  u32 frameCounter_ = 1;
  const u32 extraBufferSize_;
  s32 layout_ = kLayoutUnknown;
};

// Registry creator of the stream parser: param is passed on to the parser handed over to.
IStreamAnalzyer* CreateZROldStream(u32 param);
