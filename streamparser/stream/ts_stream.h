// Stream parser of MPEG-2 transport streams (ISO/IEC 13818-1 2.4): the base cuts
// 188-byte packets at the sync byte 0x47; the PAT and PMT say which PIDs carry
// video and audio; the payloads of consecutive packets are joined into one
// elementary-stream frame until the next packet that starts a PES.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "streamparser/core/byte_reader.h"
#include "streamparser/core/sp_types.h"
#include "streamparser/core/stream_parse_base.h"
#include "streamparser/es/es_parser.h"
#include "streamparser/stream/grow_buffer.h"

class CTSStream : public CStreamParseBase {
 public:
  static constexpr u32 kStreamType = 12;
  static constexpr u32 kPacketSize = 188;
  static constexpr u8 kSyncByte = 0x47;
  static constexpr size_t kPidCount = 8192;

  explicit CTSStream(u32 maxFrameBytes = sp_limits::kMaxAssembledFrameBytes)
      : maxFrameBytes_(maxFrameBytes), collector_(kMaxCollectorBytes) {}

  bool DatesFrames() const override { return false; }
  u32 GetType() override { return kStreamType; }
  // Allocates the collector; 13 when that fails.
  s32 Init() override;

 protected:
  bool IsStartCode(u32 code) override;
  // A packet and the first byte of its successor must both be there.
  bool ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  // The packet's successor must begin with the sync byte, else status 2.
  bool CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  bool IsEndCode(u32 code) override { return code >> 24 == kSyncByte; }
  void DeliverFrame(SP_FRAME_INFO* rec) override;
  void BeginParse() override {
    blockStarted_ = false;
    staleCodes_ = 0;
  }

 private:
  enum Kind : s32 { kKindNone = -1, kKindVideo = 1, kKindAudio = 2 };
  struct ProgramEntry {
    u16 programNumber;
    u16 pid;
  };

  void ProcessPacket(const u8* p, SP_FRAME_INFO* rec);
  void ReadSection(ByteReader packet, u16 pid, bool payloadStart, u8 adaptationControl);
  // ISO/IEC 13818-1 2.4.4.3 and 2.4.4.8, read from this packet alone.
  void ReadPat(ByteReader section);
  void ReadPmt(ByteReader section);
  bool IsPmtPid(u16 pid) const;
  Kind KindOf(u16 pid);
  // The first packet of a block: the frames delivered from the collector in the last
  // block are dropped, and room is made for every byte this block can add, so that the
  // collector does not move while records point into it.
  void StartBlock(CLogicData* data);
  void Collect(const u8* es, u32 n, bool payloadStart, SP_FRAME_INFO* rec);
  void DeliverCollected(SP_FRAME_INFO* rec);

  // kept for the life of the stream
  SP_FRAME_INFO keyFrameInfo_{};
  std::vector<ProgramEntry> pmtPidList_;  // entries of the last PAT
  u32 videoSeq_ = 1;
  u32 audioSeq_ = 1;
  s32 ptsRate_ = 0;
  u32 lastPts_ = 0;
  s32 audioCodec_ = -1;
  s32 videoCodec_ = -1;
  // Elementary PID -> stream_type + 1 (0: not listed), from the last PMT: a table over
  // every 13-bit PID, as every packet looks its PID up.
  std::array<u16, kPidCount> pidStreamTypes_{};
  std::unique_ptr<CESParser> esParser_;

  // The collector holds the frames delivered in this block (records point at them until
  // the next Parse), then the frame being collected, from frameStart_.
  static constexpr u32 kMaxCollectorBytes = 0x7FFFFFFF;
  u32 maxFrameBytes_;
  GrowBuffer collector_;
  u32 frameStart_ = 0;
  bool blockStarted_ = false;
  s32 currentKind_ = kKindNone;
  bool dropping_ = false;  // the frame passed the size limit: its packets are skipped
  // The base steps over a packet without reading it into its code register, so the
  // next three codes it tests still begin with bytes of the packet's header (a PID
  // such as 0x0147 holds a 0x47): they are no packet start.
  s32 staleCodes_ = 0;
};

// Registry creator of the stream parser (the param is not used).
IStreamAnalzyer* CreateTSStream(u32 param);
