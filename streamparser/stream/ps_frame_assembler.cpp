#include "streamparser/stream/ps_frame_assembler.h"

#include <cstring>
#include <new>

#include "streamparser/es/h264_es_parser.h"
#include "streamparser/es/mpeg4_es_parser.h"
#include "streamparser/es/svac_es_parser.h"
#include "streamparser/stream/key_frame_rule.h"

namespace {

constexpr u32 kVideo = 1;
constexpr u32 kScanMode = 2;
// A picture is completed only once more than this many bytes are collected.
constexpr u32 kMinPictureBytes = 8;

constexpr u8 kNalTypeMask = 0x1F;
constexpr u8 kNalSps = 7;
constexpr u8 kNalSlice = 1;
constexpr u8 kNalDelimiter = 9;

bool StartCodeAt1(const u8* b, u32 n) { return n >= 5 && b[1] == 0 && b[2] == 0 && b[3] == 1; }
bool Begins(const u8* b, u32 n, u8 b0, u8 b1, u8 b2, u8 b3) {
  return n >= 4 && b[0] == b0 && b[1] == b1 && b[2] == b2 && b[3] == b3;
}

}  // namespace

CESParser* CreateVideoESParser(s32 codec) {
  switch (codec) {
    case kCodecMPEG4:
      return new (std::nothrow) CMPEG4ESParser();
    case kCodecH264:
      return new (std::nothrow) CH264ESParser();
    case kCodecSVAC:
      return new (std::nothrow) CSvacESParser();
    default:
      return nullptr;
  }
}

VideoFrameAssembler::VideoFrameAssembler(IFrameCallBack* sink, u32 maxPictureBytes)
    : sink_(sink), buffer_(maxPictureBytes) {}

// Every test reads only bytes that are there.
bool VideoFrameAssembler::BeginsPicture(const u8* b, u32 n) const {
  const s32 codec = static_cast<s32>(esParser_->GetEncodeType());
  if (StartCodeAt1(b, n)) {
    const u8 type = b[4] & kNalTypeMask;
    if (codec == kCodecH264 && type == kNalSps) return true;
    if (type == kNalSlice || type == kNalDelimiter) return true;
  }
  if (codec == kCodecMPEG4 && (Begins(b, n, 0, 0, 1, 0xB0) || Begins(b, n, 0, 0, 1, 0xB6))) return true;
  return codec == kCodecSVAC && Begins(b, n, 0, 0, 0, 1);
}

s32 VideoFrameAssembler::Feed(const u8* bytes, u32 n) {
  if (!esParser_) {
    if (codecHint_ != kCodecMPEG4 && codecHint_ != kCodecH264 && codecHint_ != kCodecSVAC) return SP_OK;
    esParser_.reset(CreateVideoESParser(codecHint_));
    if (!esParser_) return SP_ERR_MEMORY;
  }
  if (bytes == nullptr || n == 0) return SP_OK;
  const bool begins = BeginsPicture(bytes, n);
  if (begins && buffer_.Length() > kMinPictureBytes) Complete();
  if (dropping_) {
    if (!begins) return SP_OK;
    dropping_ = false;
  }
  const s32 r = buffer_.AppendGrowing(bytes, n);
  if (r == SP_ERR_BUFFER_FULL) {
    // The picture passed the size limit: it is dropped, with a notice, and so are its
    // remaining bytes up to the next picture start.
    SP_FRAME_INFO notice;
    std::memset(&notice, 0, sizeof notice);
    notice.frameType = kVideo;
    notice.streamType = kAssembledStreamType;
    notice.frameSeq = frameSeq_++;
    notice.frameStatus = SP_STATUS_FRAMES_LOST;
    buffer_.Empty();
    dropping_ = true;
    sink_->OnFrame(&notice);
  }
  // A failed growth drops the bytes being fed; the error is not passed on.
  return SP_OK;
}

void VideoFrameAssembler::Complete() {
  SP_FRAME_INFO rec;
  std::memset(&rec, 0, sizeof rec);
  rec.frameType = kVideo;
  rec.streamType = kAssembledStreamType;
  rec.scanMode = kScanMode;
  rec.frameSeq = frameSeq_++;
  rec.pFrame = rec.pPayload = const_cast<u8*>(buffer_.Data());
  rec.frameLength = rec.payloadLength = buffer_.Length();
  if (esParser_) {
    const s32 length = static_cast<s32>(buffer_.Length());
    rec.frameSubType = static_cast<u32>(esParser_->GetFrameType(buffer_.Data(), length));
    rec.encodeType = esParser_->GetEncodeType();
    // The key-frame rule replaces the size and rate of every other picture.
    if (IsKeyFrame(rec)) esParser_->GetStreamInfo(buffer_.Data(), length, &rec);
  }
  ApplyKeyFrameRule(&rec, &keyFrameInfo_);
  sink_->OnFrame(&rec);
  buffer_.Empty();
}

void VideoFrameAssembler::Finish() {
  if (buffer_.Length() != 0) Complete();
  dropping_ = false;
}
