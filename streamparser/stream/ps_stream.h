// Stream parser of MPEG-2 program streams (ISO/IEC 13818-1 2.5): the base cuts
// the stream into packs at 00 00 01 BA; each pack is walked for its PES packets.
// Audio payloads become records at once; video payloads are joined into
// pictures. The program stream map says which stream ids carry which codec.
#pragma once

#include <map>

#include "streamparser/core/byte_reader.h"
#include "streamparser/core/file_parse_base.h"
#include "streamparser/core/sp_types.h"
#include "streamparser/core/stream_parse_base.h"
#include "streamparser/stream/ps_frame_assembler.h"

class CPSStream : public CStreamParseBase, public IFrameCallBack {
 public:
  static constexpr u32 kCodePack = 0x000001BA;
  static constexpr u32 kStreamType = 7;

  CPSStream();

  bool DatesFrames() const override { return false; }
  u32 GetType() override { return kStreamType; }
  // Closes and walks the last pack (four bytes 00 00 01 BA are parsed behind the
  // data) and delivers the picture still being collected.
  s32 Flush(CLogicData* data, IFrameCallBack* sink) override;
  // Packs from the base, pictures from the assembler.
  s32 OnFrame(SP_FRAME_INFO* rec) override;

  // The payload of the PES packet that starts pes, clamped to the n bytes there; *length
  // 0 when the header does not fit or the packet claims more than 65536 bytes.
  static const u8* GetPesPayload(const u8* pes, size_t n, u32* length);

 protected:
  bool IsStartCode(u32 code) override;
  bool ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  bool CheckFrame(CLogicData* /*data*/, s32 /*start*/, SP_FRAME_INFO* /*rec*/) override { return true; }
  bool IsEndCode(u32 code) override { return code == kCodePack; }
  void DeliverFrame(SP_FRAME_INFO* rec) override { OnFrame(rec); }
  void BeginParse() override { frameCopies_.Clear(); }

 private:
  enum class Kind { kOther, kAudio, kVideo };

  void WalkPack(const u8* pack, u32 n);
  // Program stream map (ISO/IEC 13818-1 2.5.4) at psm; its program_stream_map_length.
  u32 ReadPsm(ByteReader psm);
  void DeliverAudio(const u8* pes, size_t n);
  void DeliverPicture(SP_FRAME_INFO* rec);
  Kind Classify(u32 code);

  // kept for the life of the stream
  u32 audioSeq_ = 1;
  s32 ptsRate_ = 0;
  u32 lastPts_ = 0;
  s32 audioCodec_ = -1;
  s32 videoCodec_ = -1;
  VideoFrameAssembler assembler_;
  std::map<u32, u8> streamTypeMap_;  // 0x100 + stream_id -> stream_type, from the latest PSM

  // per block: the delivered pictures' bytes, valid until the next Parse
  FrameCopyList frameCopies_;
};

// Registry creator of the stream parser (the param is not used).
IStreamAnalzyer* CreatePSStream(u32 param);
