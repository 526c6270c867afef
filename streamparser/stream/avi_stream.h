// Stream parser of AVI bytes fed in blocks: finds and reads the header list, then
// cuts every 'db', 'dc' and 'wb' chunk of 'movi' as a frame, until 'idx1'. A stream
// that starts inside 'movi' has no header: its pictures are described by an
// elementary-stream parser chosen from the bytes.
#pragma once

#include "streamparser/core/stream_parse_base.h"
#include "streamparser/es/es_parser.h"
#include "streamparser/stream/avi_header.h"
#include "streamparser/stream/key_frame_rule.h"

class CAVIStream : public CStreamParseBase {
 public:
  static constexpr u32 kType = 14;

  CAVIStream() = default;
  ~CAVIStream() override;
  CAVIStream(const CAVIStream&) = delete;
  CAVIStream& operator=(const CAVIStream&) = delete;

  s32 Parse(CLogicData* data, IFrameCallBack* sink) override;
  bool DatesFrames() const override { return false; }
  u32 GetType() override { return kType; }

  bool HeaderParsed() const { return headerParsed_; }
  const avi::Headers& Headers() const { return headers_; }

 protected:
  bool IsStartCode(u32 code) override;
  bool ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  bool CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override;
  bool IsEndCode(u32 code) override;
  // Behind the header list when it was read in this Parse: its stream lists may hold chunk
  // codes (a super index names the chunks it indexes).
  s32 ScanStart() override { return scanStart_; }
  // Numbers the record and applies the key-frame rule: a chunk is parsed again when its
  // successor has not come yet, so nothing that counts happens before it is delivered.
  void DeliverFrame(SP_FRAME_INFO* rec) override;

 private:
  enum class Search { kFound, kWaitFrom, kNotFound };
  // Looks for the header list or the first chunk; kWaitFrom sets *from to where the
  // header list starts that has not come whole yet.
  Search SearchHeader(CLogicData* data, s32* from);
  // Reads the header list of listBytes bytes at position at: true when it was there whole
  // and read. False with *wait set when the rest of it has not come yet; false alone when it
  // can never be read (too short, or longer than the view can hold): the search goes on.
  bool TakeHeaderList(CLogicData* data, s32 at, u64 listBytes, bool* wait);
  void DescribeWithoutHeader(SP_FRAME_INFO* rec);

  // kept for the life of the stream
  avi::Headers headers_;
  u32 currentKind_ = avi::kKindOther;  // kind of the chunk whose start code was met last
  bool headerParsed_ = false;
  bool headerFound_ = false;  // the search for the header is over, with or without one
  bool indexReached_ = false;
  KeyFrameRule keyFrames_;  // used only without a header
  CESParser* esParser_ = nullptr;

  // per Parse: the view position behind the header list read in it, else 0
  s32 scanStart_ = 0;
};

// Registry creator of the stream parser (the param is not used).
IStreamAnalzyer* CreateAVIStream(u32 param);
