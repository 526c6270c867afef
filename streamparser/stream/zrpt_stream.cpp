#include "streamparser/stream/zrpt_stream.h"

#include <new>

#include "streamparser/core/byte_reader.h"
#include "streamparser/stream/mpeg4_header_rules.h"
#include "streamparser/stream/start_code_frames.h"

namespace {

using start_code_frames::Room;
using start_code_frames::Untrusted;

constexpr u32 kTypeVideo = 1;
constexpr u32 kSubKey = 0;
constexpr u32 kSubDelta = 1;
constexpr u32 kEncodeMpeg4 = 1;
constexpr u32 kScanProgressive = 2;
constexpr u32 kCodeReset = 0xFFFFFFFFu;
// GetFrameType's answer for a frame whose headers precede the picture.
constexpr s32 kEsKeyFrame = 0;

}  // namespace

bool CZRPTStream::IsStartCode(u32 code) {
  if (code != kCodeZRPT && code != start_code_frames::kCodeAudio) return false;
  lastCode_ = code;
  return true;
}

bool CZRPTStream::IsEndCode(u32 code) {
  return code == kCodeZRPT || code == start_code_frames::kCodeAudio || code == start_code_frames::kCodeEnd;
}

bool CZRPTStream::ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  counter_ = nullptr;
  bool read = false;
  u32* counter = nullptr;
  if (lastCode_ == kCodeZRPT) {
    read = ParseVideo(data, start, rec);
    counter = &videoCounter_;
  } else if (lastCode_ == start_code_frames::kCodeAudio) {
    read = start_code_frames::ParseAudio(data, start, kAudioStreamType, rec);
    counter = &audioCounter_;
  }
  if (read && rec->frameStatus == SP_STATUS_OK) counter_ = counter;
  return read;
}

void CZRPTStream::DeliverFrame(SP_FRAME_INFO* rec) {
  if (counter_ != nullptr) rec->frameSeq = (*counter_)++;
  counter_ = nullptr;
  CStreamParseBase::DeliverFrame(rec);
}

bool CZRPTStream::ParseVideo(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  if (data->Length() - start < static_cast<s32>(kVideoHeaderSize)) return false;
  const u8* h = data->GetPtr(start, kVideoHeaderSize);
  if (h == nullptr) return Untrusted(rec);
  ByteReader r(h, kVideoHeaderSize);
  u32 length = 0;
  if (!r.Skip(start_code_frames::kCodeBytes) ||  // "ZRPT"
      !r.Le32(&length)) {                        // payload bytes
    return Untrusted(rec);
  }
  // In 64 bits: a length near 2^32 must not wrap into a small frame.
  const u64 frameLength = u64{kVideoHeaderSize} + length;
  switch (start_code_frames::FrameRoom(*data, start, frameLength)) {
    case Room::kWait:
      return false;
    case Room::kTooLarge:
      return Untrusted(rec);
    case Room::kHere:
      break;
  }
  u8* f = data->GetPtr(start, static_cast<s32>(frameLength));
  if (f == nullptr) return Untrusted(rec);
  rec->frameType = kTypeVideo;
  rec->encodeType = kEncodeMpeg4;
  rec->streamType = kStreamType;
  rec->scanMode = kScanProgressive;
  rec->frameLength = static_cast<u32>(frameLength);
  rec->payloadLength = length;
  rec->pFrame = f;
  rec->pPayload = f + kVideoHeaderSize;
  AnalyseElementaryStream(rec->pPayload, length, rec);
  return true;
}

void CZRPTStream::AnalyseElementaryStream(const u8* payload, u32 length, SP_FRAME_INFO* rec) {
  if (esParser_.GetFrameType(payload, static_cast<s32>(length)) != kEsKeyFrame) {
    // No header before the picture: a P frame, described by the last key frame.
    rec->frameSubType = kSubDelta;
    rec->encodeType = lastKeyFrame_.encodeType;
    rec->scanMode = lastKeyFrame_.scanMode;
    rec->width = lastKeyFrame_.width;
    rec->height = lastKeyFrame_.height;
    rec->codecVariant = lastKeyFrame_.codecVariant;
    rec->frameRate = lastKeyFrame_.frameRate;
    return;
  }
  rec->frameSubType = kSubKey;
  const u32 head = length < kStreamInfoBytes ? length : kStreamInfoBytes;
  if (esParser_.GetStreamInfo(payload, static_cast<s32>(head), rec) != 0) {
    rec->width = kDefaultWidth;
    rec->height = kDefaultHeight;
  }
  ScanHeaderCodes(payload, length, rec);
  lastKeyFrame_ = *rec;
}

void CZRPTStream::ScanHeaderCodes(const u8* payload, u32 length, SP_FRAME_INFO* rec) {
  bool rateFixed = false;
  u32 code = kCodeReset;
  for (u32 i = 0; i < length; ++i) {
    code = code << 8 | payload[i];
    const u8* after = payload + i + 1;
    const size_t avail = length - i - 1;
    switch (code) {
      case mpeg4_rules::kCodeVideoObjectLayer:
        mpeg4_rules::VideoObjectLayerRate(after, avail, rec, &rateFixed);
        break;
      case mpeg4_rules::kCodeUserData:
        if (!rateFixed) i += static_cast<u32>(mpeg4_rules::UserDataRate(after, avail, rec));
        break;
      case mpeg4_rules::kCodeGroupOfVop:
        i += static_cast<u32>(mpeg4_rules::GroupOfVopTime(after, avail, rec));
        break;
      default:
        break;
    }
  }
}

bool CZRPTStream::CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  u32 next = 0;
  if (!start_code_frames::NextCode(*data, start, *rec, &next) || !IsEndCode(next)) {
    rec->frameStatus = SP_STATUS_SEARCHED;
  }
  return true;
}

IStreamAnalzyer* CreateZRPTStream(u32 /*param*/) { return new (std::nothrow) CZRPTStream(); }
