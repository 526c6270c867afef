#include "streamparser/stream/cgi_stream.h"

#include <algorithm>
#include <new>

#include "streamparser/core/byte_reader.h"

namespace {

constexpr u32 kCodeEnd = 0xFFFFFFFFu;
constexpr u32 kCodeBytes = 4;
constexpr u32 kTypeVideo = 1;
constexpr u32 kTypeAudio = 2;
constexpr u32 kTypeData = 3;
constexpr u32 kAudioBlockSize = 8;
constexpr u32 kVideoBlockSize = 16;
// Fields of a block start this far from its tag, when the block has room for them.
constexpr u32 kFieldOffset = 4;
constexpr u8 kSkipBlocks[] = {0x22, 0x23, 0x31};

// Audio codec index (1-16; other values count as 0) to encodeType.
constexpr u32 kAudioCodecs[] = {7, 7, 8, 9, 22, 11, 12, 13, 14, 15, 16, 25, 26, 27, 28, 29, 30};
constexpr u32 kAudioCodecCount = sizeof kAudioCodecs / sizeof kAudioCodecs[0];
constexpr u32 kMaxRateIndex = 9;

// Fields of one information block, each read only while it fits the n bytes from the
// tag to the end of the area; a field that does not fit reads as 0.
class BlockFields {
 public:
  BlockFields(const u8* tag, u32 n) : tag_(tag), n_(n), at_(n >= kFieldOffset ? kFieldOffset : 0) {}
  // False (value 0) when the field does not fit.
  bool U8(u32* v) { return Take(1, v); }
  bool Le16(u32* v) { return Take(2, v); }
  void Skip(u32 n) { at_ += n; }

 private:
  bool Take(u32 size, u32* v) {
    *v = 0;
    if (at_ > n_ || size > n_ - at_) return false;
    for (u32 i = 0; i < size; ++i) *v |= static_cast<u32>(tag_[at_ + i]) << (8 * i);
    at_ += size;
    return true;
  }
  const u8* tag_;
  u32 n_;
  u32 at_;
};

void AudioBlock(const u8* tag, u32 n, SP_FRAME_INFO* rec) {
  BlockFields f(tag, n);
  u32 codec = 0, channels = 0, rate = 0;
  (void)f.U8(&codec);     // codec index
  (void)f.U8(&channels);  // channels
  (void)f.U8(&rate);      // rate index; one byte not read follows
  if (codec >= kAudioCodecCount) codec = 0;
  if (rate > kMaxRateIndex) rate = 0;
  rec->encodeType = kAudioCodecs[codec];
  rec->channels = channels;
  rec->sampleRate = device_common::AudioSampleRate(rate);
  rec->bitsPerSample = device_common::AudioBitsPerSample(rec->encodeType);
}

void VideoBlock(const u8* tag, u32 n, SP_FRAME_INFO* rec) {
  BlockFields f(tag, n);
  u32 codec = 0, kind = 0, width = 0, height = 0, rate = 0;
  (void)f.U8(&codec);                // codec
  const bool hasKind = f.U8(&kind);  // picture kind
  (void)f.Le16(&width);
  (void)f.Le16(&height);
  f.Skip(1);          // not read
  (void)f.U8(&rate);  // frame rate; four bytes not read follow
  switch (codec) {
    case 1:
      rec->encodeType = 1;
      break;
    case 2:
      rec->encodeType = 4;
      break;
    case 4:
    case 5:
      rec->encodeType = 3;
      break;
    default:
      break;  // unchanged
  }
  if (hasKind && kind >= 1 && kind <= 3) {
    rec->frameSubType = kind - 1;  // I, P, B
  } else {
    rec->frameType = kTypeData;
  }
  rec->width = width;
  rec->height = height;
  rec->frameRate = rate;
}

}  // namespace

void WalkCGIInfoBlocks(const u8* area, u32 size, SP_FRAME_INFO* rec) {
  u32 walked = 0;
  while (walked < size) {
    const u8* tag = area + walked;
    const u32 n = size - walked;
    u32 step = 1;
    if (*tag == CCGIStream::kBlockAudio) {
      AudioBlock(tag, n, rec);
      step = kAudioBlockSize;
    } else if (*tag == CCGIStream::kBlockVideo) {
      VideoBlock(tag, n, rec);
      step = kVideoBlockSize;
    } else if (std::find(std::begin(kSkipBlocks), std::end(kSkipBlocks), *tag) != std::end(kSkipBlocks)) {
      // The u16 at offset 1 is the size of the whole block; a size of 0 ends the walk.
      step = n >= 3 ? device_common::Le16(tag + 1) : 0;
      if (step == 0) return;
    }
    // A block that claims more than the area holds is its last one.
    walked += std::min(step, n);
  }
}

bool CCGIStream::IsStartCode(u32 code) {
  if (code >> 16 != kTagHigh) return false;
  lastCode_ = code;
  return true;
}

bool CCGIStream::IsSuccessor(u32 code) { return code >> 16 == kTagHigh || code == kCodeEnd; }

bool CCGIStream::ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  const s32 available = data->Length() - start;
  if (available < static_cast<s32>(kHeaderSize)) return false;
  const u8* h = data->GetPtr(start, kHeaderSize);
  ByteReader r(h, h != nullptr ? kHeaderSize : 0);
  u8 kind = 0;
  u16 extLength = 0, stamp = 0;
  u32 frameLength = 0, seq = 0, seconds = 0;
  if (!r.Skip(2) ||             // "ZR"
      !r.U8(&kind) ||           // 0x10 audio, 0x20 video
      !r.Skip(1) ||             // not read
      !r.Le32(&frameLength) ||  // the whole frame, header included
      !r.Skip(2) ||             // not read
      !r.Le16(&extLength) ||    // bytes of information blocks
      !r.Le32(&seq) ||          // sequence number
      !r.Le32(&seconds) ||      // recording time, seconds since 1970
      !r.Le16(&stamp)) {        // time stamp; two bytes not read follow
    rec->frameStatus = SP_STATUS_SEARCHED;
    rec->frameLength = kCodeBytes;
    return true;
  }
  // A frame shorter than its header, or one that with the next header could never fit
  // the carry-over buffer, is not to be trusted: its end is searched at the next header.
  // In 64 bits, so a length near 2^32 cannot wrap.
  const u64 needed = u64{frameLength} + kCodeBytes;
  if (frameLength < kHeaderSize || needed > static_cast<u64>(data->Capacity())) {
    rec->frameStatus = SP_STATUS_SEARCHED;
    rec->frameLength = kCodeBytes;
    return true;
  }
  if (static_cast<u64>(available) < needed) return false;

  rec->frameSeq = seq;
  localTime_.Set(seconds, rec);
  rec->timeStamp = stamp;
  rec->streamType = kStreamType;
  if (kind == kKindAudio) rec->frameType = kTypeAudio;
  if (kind == kKindVideo) rec->frameType = kTypeVideo;

  // The information area ends with the frame when its length claims more.
  const u32 areaEnd = std::min<u32>(kHeaderSize + extLength, frameLength);
  u8* f = data->GetPtr(start, static_cast<s32>(frameLength));
  if (f == nullptr) {
    rec->frameStatus = SP_STATUS_SEARCHED;
    rec->frameLength = kCodeBytes;
    return true;
  }
  rec->frameLength = frameLength;
  rec->payloadLength = frameLength - areaEnd;
  rec->pFrame = f;
  rec->pPayload = f + areaEnd;
  WalkCGIInfoBlocks(f + kHeaderSize, areaEnd - kHeaderSize, rec);
  return true;
}

bool CCGIStream::CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  const s64 at = static_cast<s64>(start) + rec->frameLength;
  if (at > static_cast<s64>(data->Length()) - kCodeBytes) {
    rec->frameStatus = SP_STATUS_SEARCHED;
    return true;
  }
  u32 code = 0;
  for (u32 i = 0; i < kCodeBytes; ++i) code = code << 8 | data->ByteAt(static_cast<s32>(at + i));
  if (!IsSuccessor(code)) {
    rec->frameStatus = SP_STATUS_SEARCHED;
    return true;
  }
  // A gap in the video numbering marks the frame after it.
  if (rec->frameType == kTypeVideo && videoSeq_.Gap(rec->frameSeq)) rec->frameStatus = SP_STATUS_FRAMES_LOST;
  return true;
}

IStreamAnalzyer* CreateCGIStream(u32 /*param*/) { return new (std::nothrow) CCGIStream(); }
