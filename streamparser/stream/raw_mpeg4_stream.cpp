#include "streamparser/stream/raw_mpeg4_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "streamparser/core/byte_reader.h"
#include "streamparser/stream/device_common.h"
#include "streamparser/stream/mpeg4_header_rules.h"

namespace {

constexpr u32 kCodeReset = 0xFFFFFFFFu;
constexpr s32 kCodeBytes = 4;

constexpr u32 kTypeVideo = 1;
constexpr u32 kTypeAudio = 2;
constexpr u32 kSubKey = 0;
constexpr u32 kScanMode = 2;
constexpr u32 kAudioChannels = 1;

// Picture size of a key frame whose first bytes hold no readable object layer header.
constexpr u32 kDefaultWidth = 352;
constexpr u32 kDefaultHeight = 288;

// Bytes of the VOP header stepped over after a VOP code inside a key frame.
constexpr size_t kVopSkip = 2;
// Bytes after a video object layer code that the frame-rate rules read.
constexpr size_t kLayerRuleBytes = 8;

// frameSubType of a picture by its vop_coding_type (the top two bits after the code):
// I, P, B, and sprite pictures counted as P.
constexpr u32 kSubTypeByCodingType[] = {0, 1, 2, 1};

// Copies up to n bytes from position p of the view into out; the count copied.
size_t Following(const CLogicData* data, s32 p, u8* out, size_t n) {
  const s32 total = data->Length();
  size_t got = 0;
  for (; got < n && p + static_cast<s32>(got) < total; ++got)
    out[got] = data->ByteAt(p + static_cast<s32>(got));
  return got;
}

}  // namespace

bool CRawMPEG4Stream::IsStartCode(u32 code) {
  if (!IsFrameCode(code)) return false;
  lastCode_ = code;
  return true;
}

s32 CRawMPEG4Stream::Flush(CLogicData* data, IFrameCallBack* sink) { return ParseToEnd(data, sink); }

bool CRawMPEG4Stream::ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  switch (lastCode_) {
    case kCodeVideoObject0:
    case kCodeVideoObject1:
    case kCodeSequence:
      return ParseKeyFrame(data, start, rec);
    case kCodeVop:
      return ParsePicture(data, start, rec);
    case kCodeAudio:
      return ParseAudio(data, start, rec);
    default:
      return false;
  }
}

s32 CRawMPEG4Stream::FindEnd(const CLogicData* data, s32 from, u32 code) const {
  const s32 total = data->Length();
  s32 q = from;
  while (q < total) {
    s32 run = 0;
    const u8* bytes = data->Span(q, &run);
    if (bytes == nullptr || run <= 0) break;
    // The first bytes of a run may complete a code begun before it.
    const s32 head = std::min(run, kCodeBytes - 1);
    for (s32 i = 0; i < head; ++i) {
      code = code << 8 | bytes[i];
      if (IsFrameCode(code)) return q + i - (kCodeBytes - 1);
    }
    // Inside the run a code is 00 00 01 and a frame code's last byte: look for its 01,
    // which is rare in coded pictures, with memchr.
    for (s32 j = kCodeBytes - 2; j <= run - 2;) {
      const void* hit = std::memchr(bytes + j, 0x01, static_cast<size_t>(run - 1 - j));
      if (hit == nullptr) break;
      j = static_cast<s32>(static_cast<const u8*>(hit) - bytes);
      if (bytes[j - 1] == 0 && bytes[j - 2] == 0 && IsFrameCode(0x00000100u | bytes[j + 1])) return q + j - 2;
      ++j;
    }
    // The register takes the run's last bytes for a code that the next run completes.
    for (s32 i = std::max(head, run - kCodeBytes); i < run; ++i) code = code << 8 | bytes[i];
    q += run;
  }
  return AtEnd() ? total : -1;
}

bool CRawMPEG4Stream::SetFrame(CLogicData* data, s32 start, s32 end, SP_FRAME_INFO* rec) {
  const s32 length = end - start;
  u8* frame = data->GetPtr(start, length);
  if (frame == nullptr) {
    // The bytes cannot be joined: an untrusted record, whose end the base searches.
    rec->frameStatus = SP_STATUS_SEARCHED;
    rec->frameLength = kCodeBytes;
    return true;
  }
  rec->frameLength = static_cast<u32>(length);
  rec->payloadLength = static_cast<u32>(length);
  rec->pFrame = frame;
  rec->pPayload = frame;
  return true;
}

// A key frame: its headers first (size and rate from the object layer, then the
// device rules for the rate and the group-of-VOP time), its picture up to the next
// frame code once the headers are passed.
bool CRawMPEG4Stream::ParseKeyFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  const s32 total = data->Length();
  const s32 available = total - start;
  if (available < kHeaderWindow && !AtEnd()) return false;

  rec->frameType = kTypeVideo;
  rec->frameSubType = kSubKey;
  rec->encodeType = CMPEG4ESParser::kEncodeType;
  const s32 window = std::min(available, kHeaderWindow);
  const u8* head = data->GetPtr(start, window);
  if (head == nullptr || esParser_.GetStreamInfo(head, window, rec) != 0) {
    rec->width = kDefaultWidth;
    rec->height = kDefaultHeight;
  }

  // The headers: each rule reads only the bytes that are there; the skipped bytes pass
  // through the code register unexamined.
  u32 code = kCodeReset;
  bool rateFixed = false;
  bool headerDone = false;
  s32 q = start + kCodeBytes;
  for (; q < total && !headerDone; ++q) {
    code = code << 8 | data->ByteAt(q);
    u8 after[kLayerRuleBytes];
    size_t skip = 0;
    switch (code) {
      case mpeg4_rules::kCodeVideoObjectLayer:
        mpeg4_rules::VideoObjectLayerRate(after, Following(data, q + 1, after, kLayerRuleBytes), rec,
                                          &rateFixed);
        break;
      case mpeg4_rules::kCodeUserData:
        if (!rateFixed) {
          skip = mpeg4_rules::UserDataRate(after, Following(data, q + 1, after, mpeg4_rules::kUserDataSkip),
                                           rec);
        }
        break;
      case mpeg4_rules::kCodeGroupOfVop:
        skip = mpeg4_rules::GroupOfVopTime(after, Following(data, q + 1, after, mpeg4_rules::kGroupOfVopSkip),
                                           rec);
        break;
      case kCodeVop:
        skip = kVopSkip;
        headerDone = true;
        break;
      default:
        break;
    }
    for (; skip > 0 && q + 1 < total; --skip) code = code << 8 | data->ByteAt(++q);
    if (q - start >= kHeaderWindow) headerDone = true;
  }
  if (!headerDone && !AtEnd()) return false;
  const s32 end = headerDone ? FindEnd(data, q, code) : total;
  if (end < 0) return false;

  rec->scanMode = kScanMode;
  rec->streamType = kStreamType;
  SetFrame(data, start, end, rec);
  lastKeyFrame_ = *rec;
  return true;
}

// Any other picture: up to the next frame code, described by the last key frame.
bool CRawMPEG4Stream::ParsePicture(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  if (data->Length() - start < kHeaderWindow && !AtEnd()) return false;
  const s32 end = FindEnd(data, start + kCodeBytes, kCodeReset);
  if (end < 0) return false;

  rec->frameType = kTypeVideo;
  rec->encodeType = CMPEG4ESParser::kEncodeType;
  rec->frameSubType = kSubTypeByCodingType[data->ByteAt(start + kCodeBytes) >> 6];
  rec->streamType = kStreamType;
  rec->scanMode = lastKeyFrame_.scanMode;
  rec->width = lastKeyFrame_.width;
  rec->height = lastKeyFrame_.height;
  rec->codecVariant = lastKeyFrame_.codecVariant;
  rec->frameRate = lastKeyFrame_.frameRate;
  return SetFrame(data, start, end, rec);
}

bool CRawMPEG4Stream::ParseAudio(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  const s32 available = data->Length() - start;
  if (available < audioHeaderSize_) return false;
  const u8* h = data->GetPtr(start, audioHeaderSize_);
  ByteReader header(h, static_cast<size_t>(audioHeaderSize_));
  u8 codec = 0, rateIndex = 0;
  u16 length = 0;
  if (!header.Skip(kCodeBytes) ||  // 00 00 01 F0
      !header.U8(&codec) ||        // audio codec
      !header.U8(&rateIndex) ||    // index into the rate table
      !header.Le16(&length)) {     // payload bytes
    return false;
  }
  const s32 frameLength = static_cast<s32>(length) + audioHeaderSize_;
  // The frame is taken once the start code after it has come too; at the end of a file
  // a frame that ends with the data has nothing after it.
  if (available < frameLength + kCodeBytes && !(AtEnd() && available >= frameLength)) return false;
  u8* frame = data->GetPtr(start, frameLength);
  if (frame == nullptr) return false;

  rec->frameType = kTypeAudio;
  rec->streamType = kAudioStreamType;
  rec->frameLength = static_cast<u32>(frameLength);
  rec->payloadLength = length;
  rec->pFrame = frame;
  rec->pPayload = frame + audioHeaderSize_;
  rec->encodeType = codec;
  rec->sampleRate = device_common::AudioSampleRate(rateIndex);
  rec->channels = kAudioChannels;
  rec->bitsPerSample = device_common::AudioBitsPerSample(codec);
  return true;
}

void CRawMPEG4Stream::DeliverFrame(SP_FRAME_INFO* rec) {
  // Numbered on delivery: a frame whose end has not come yet is parsed again later.
  rec->frameSeq = rec->frameType == kTypeAudio ? audioCounter_++ : videoCounter_++;
  CStreamParseBase::DeliverFrame(rec);
}

bool CRawMPEG4Stream::CheckAudioEnd(CLogicData* data, s32 start, u32 frameLength) {
  const s64 next = static_cast<s64>(start) + frameLength;
  const s32 total = data->Length();
  if (AtEnd() && next == total) return true;
  if (next > total - kCodeBytes) return false;
  u32 code = 0;
  for (s32 i = 0; i < kCodeBytes; ++i) code = code << 8 | data->ByteAt(static_cast<s32>(next) + i);
  return IsEndCode(code);
}

bool CRawMPEG4Stream::CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  // Only audio is checked: an audio frame must be followed by a start code.
  if (lastCode_ == kCodeAudio && !CheckAudioEnd(data, start, rec->frameLength)) {
    rec->frameStatus = SP_STATUS_SEARCHED;
    rec->frameLength = kCodeBytes;
  }
  return true;
}

IStreamAnalzyer* CreateRawMPEG4Stream(u32 /*param*/) { return new (std::nothrow) CRawMPEG4Stream(); }
