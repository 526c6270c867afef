// Stream parser of HB streams, two layers: fixed video blocks (00 00 01 F2, a
// 16-byte header and 1024 bytes of data) and audio frames (00 00 01 F0, a
// 16-byte header). The data of the video blocks, joined block after block, is a
// raw MPEG-4 Visual stream that an inner parser cuts into frames again. After a
// gap in the block numbers, a change of picture format or a broken block the
// join restarts and frames are held back until the next key frame.
#pragma once

#include "streamparser/core/file_parse_base.h"
#include "streamparser/core/logic_data.h"
#include "streamparser/core/sp_types.h"
#include "streamparser/core/stream_parse_base.h"
#include "streamparser/stream/device_common.h"
#include "streamparser/stream/raw_mpeg4_stream.h"

class CHBStream : public CStreamParseBase, public IFrameCallBack {
 public:
  static constexpr u32 kCodeBlock = 0x000001F2;
  static constexpr u32 kCodeAudio = 0x000001F0;
  static constexpr u32 kStreamType = 5;
  static constexpr s32 kBlockHeaderSize = 16;
  static constexpr s32 kBlockDataSize = 1024;
  static constexpr s32 kBlockSize = kBlockHeaderSize + kBlockDataSize;
  static constexpr s32 kAudioHeaderSize = 16;

  // Where the join of the block data stands.
  enum JoinState : s32 {
    kBroken = 0,      // the next good block restarts the join and is dropped
    kWaitingKey = 1,  // inner frames are dropped up to the next key frame
    kDelivering = 2,
  };

  explicit CHBStream(u32 extraBufferSize = 0) : extraBufferSize_(extraBufferSize) {}

  bool DatesFrames() const override { return false; }
  u32 GetType() override { return kStreamType; }
  s32 Reset() override;
  // The inner view: extraBufferSize + 512000 bytes of carry-over, at most twice that held.
  s32 Init() override { return innerData_.Alloc(extraBufferSize_); }
  // A jump elsewhere: the next block starts a new join.
  void OnClear() override { lastBlockSeq_ = 0; }
  // Outer records (through DeliverFrame) and inner ones (from the inner parser).
  s32 OnFrame(SP_FRAME_INFO* rec) override;

 protected:
  bool IsStartCode(u32 code) override;
  bool ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  bool CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  bool IsEndCode(u32 code) override { return IsSuccessor(code); }
  void DeliverFrame(SP_FRAME_INFO* rec) override { OnFrame(rec); }
  // The frames handed out by the previous Parse become invalid.
  void BeginParse() override { frameCopies_.Clear(); }

 private:
  static bool IsSuccessor(u32 code);
  bool ParseBlock(CLogicData* data, s32 start, SP_FRAME_INFO* rec);
  bool ParseAudio(CLogicData* data, s32 start, SP_FRAME_INFO* rec);
  void OnBlock(const SP_FRAME_INFO& rec);
  void OnInnerFrame(SP_FRAME_INFO* rec);
  // The inner frame in hand is lost: drop the joined bytes and wait for a key frame.
  void LoseInnerFrame();
  void BreakJoin() {
    lastBlockSeq_ = 0;
    joinState_ = kBroken;
  }

  // kept for the life of the stream
  const u32 extraBufferSize_;
  u32 audioCounter_ = 1;
  u32 lastBlockSeq_ = 0;  // 0: no join yet
  SP_FRAME_INFO lastBlock_{};
  CRawMPEG4StreamEx inner_;
  CLogicData innerData_;
  s32 joinState_ = kDelivering;
  FrameCopyList frameCopies_;
  device_common::LocalTime localTime_;

  // per block
  u32 blockSeq_ = 0;
  bool innerRunning_ = false;  // the inner parser is cutting innerData_: it must not be reset now
  bool resetInner_ = false;    // innerData_ is emptied once the inner parser returns
};

// Registry creator of the stream parser: param is the extra carry-over of the inner view.
IStreamAnalzyer* CreateHBStream(u32 param);
