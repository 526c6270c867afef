// File parser of ASF files: reads the stream descriptions from the Header Object,
// walks the Data Object's packets and turns their payloads into frames. Every
// payload of the sound stream is one sound frame; the payloads of the video
// stream are joined per media object into one video frame, delivered when the
// next media object begins (the last one when the data ends). For H.264 the first
// small key frame (the parameter sets) is saved and put in front of every later
// key frame; sequence headers that the Header Object carries instead (as ffmpeg
// writes them) go in front of every key frame, so that the frames handed out can
// be decoded. Frames carry no time. The payload lists stay for GetFrameData.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "base/jq_mutex.h"
#include "base/sp_file.h"
#include "streamparser/asf/asf_data_object.h"
#include "streamparser/asf/asf_frame_table.h"
#include "streamparser/asf/asf_header.h"
#include "streamparser/asf/asf_payload.h"
#include "streamparser/core/file_analyzer_iface.h"
#include "streamparser/core/file_cursor.h"
#include "streamparser/core/file_parse_base.h"
#include "streamparser/es/es_parser.h"

class CASFFile : public IFileAnalzyer, public IASFDataObjectListener {
 public:
  CASFFile() = default;
  ~CASFFile() override;
  CASFFile(const CASFFile&) = delete;
  CASFFile& operator=(const CASFFile&) = delete;

  // 0 when the Data Object was read; 6 without a file; 9 when no Data Object follows
  // the Header Object; 13 when memory runs out.
  s32 Parse(CSPFile* file, IIndexCallBack* sink) override;
  s32 GetProgress(s32* percent) override;
  // Reads an indexed frame again as it was handed to OnIndex: a sound frame from its
  // offset, a video frame joined from its payloads (the parameter sets in front where
  // they were). 6 for a record this file did not index or whose bytes cannot all be
  // read, 13 when no copy can be made; the record's pointers are then null.
  s32 GetFrameData(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) override;
  // Video frames are joined from payloads, so a host gets them only through GetFrameData.
  // To fetch them without indexing, the data packets are walked once with no sink: that
  // builds the payload lists GetFrameData reads (a few bytes a payload).
  bool FetchesFrames() const override { return true; }
  s32 OpenFrameFetch(CSPFile* file) override { return Parse(file, nullptr); }
  void Stop() override { reader_.stopped.store(true, std::memory_order_relaxed); }
  s32 OnPayload(AsfPayload* payload) override;

  const asf::HeaderInfo& Header() const { return header_; }
  // Bytes held by the payload lists of the video frames, and the payloads in them.
  size_t PayloadListBytes() const { return frames_.AllocatedBytes(); }
  size_t PayloadCount() const { return frames_.PieceCount(); }

 private:
  // How a video frame's bytes are laid out: its payloads, and what goes in front or changes.
  struct FramePlan {
    u64 payloadBytes = 0;
    u32 prefixBytes = 0;         // the saved parameter sets in front of a key frame
    bool parameterSets = false;  // the frame is an H.264 parameter-set unit
    bool markReference = false;  // a P frame whose NAL unit header is rewritten
    u64 Total() const { return payloadBytes + prefixBytes; }
  };

  s32 ParseHeaderObject();
  void OnSoundPayload(const AsfPayload& p);
  // Delivers the frame of the media object collected so far, if any.
  void FinishVideoFrame();
  SP_FRAME_INFO MakeVideoRecord();
  FramePlan PlanFrame(size_t n, const SP_FRAME_INFO& rec) const;
  // Joins frame n's payloads into out (plan.Total() bytes) as the plan says: from the
  // current packet block where it still holds them (fromBlock), else from the file.
  [[nodiscard]] bool JoinFrame(size_t n, const FramePlan& plan, bool fromBlock, u8* out);
  void SetFrameRate(SP_FRAME_INFO* rec);

  // kept for the life of the parser
  asf::HeaderInfo header_;
  CESParser* esParser_ = nullptr;
  std::unique_ptr<FileCursor> cursor_;
  AsfDataReader reader_;
  std::atomic<u64> fileSize_{1};
  CSPFile frameFile_;  // a second handle on the file, for the frame bytes
  CJQMutex lock_;      // held while frame bytes are read and while the frame lists change

  // per Parse
  IIndexCallBack* sink_ = nullptr;
  u32 soundSeq_ = 1;
  u32 videoSeq_ = 1;
  u32 knownFrameRate_ = kRateUnknown;
  bool objectOpen_ = false;  // a media object of the video path is being collected
  u32 lastObjectNumber_ = 0;
  AsfPayload firstOfFrame_;  // its first payload

  // the video frames: their payloads, and the saved H.264 parameter sets
  AsfFrameTable frames_;
  std::vector<u8> savedParamSet_;  // empty until the first unit, or the header's sequence headers
  size_t paramSetsFrom_ = 0;       // the first frame number the saved sets go in front of

  // frame bytes: those handed to OnIndex during Parse, those handed out by GetFrameData
  std::vector<u8> parseBytes_;
  FrameCopyList frameCopies_;

  static constexpr u32 kRateUnknown = 0xFFFFFFFF;
};

// Registry creator of the file parser (the param is not used).
IFileAnalzyer* CreateASFFile(u32 param);
