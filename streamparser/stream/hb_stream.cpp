#include "streamparser/stream/hb_stream.h"

#include <cstddef>
#include <new>

#include "streamparser/core/byte_reader.h"

namespace {

constexpr u32 kCodeEnd = 0xFFFFFFFFu;
constexpr s32 kCodeBytes = 4;
constexpr u32 kTypeVideo = 1;
constexpr u32 kTypeAudio = 2;
constexpr u32 kSubKey = 0;
constexpr u32 kEncodeMPEG4 = 1;
constexpr u32 kScanMode = 2;
constexpr u32 kSizeUnit = 16;
constexpr u32 kAudioChannels = 1;

}  // namespace

s32 CHBStream::Reset() {
  joinState_ = kDelivering;
  frameCopies_.Clear();
  if (innerRunning_) {
    resetInner_ = true;
  } else {
    innerData_.Reset();
  }
  return 0;
}

bool CHBStream::IsStartCode(u32 code) {
  if (code != kCodeBlock && code != kCodeAudio) return false;
  lastCode_ = code;
  return true;
}

bool CHBStream::IsSuccessor(u32 code) { return code == kCodeBlock || code == kCodeAudio || code == kCodeEnd; }

bool CHBStream::ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  if (lastCode_ == kCodeBlock) return ParseBlock(data, start, rec);
  if (lastCode_ == kCodeAudio) return ParseAudio(data, start, rec);
  return false;
}

bool CHBStream::ParseBlock(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  // The block and the next code.
  if (data->Length() - start < kBlockSize + kCodeBytes) return false;
  u8* f = data->GetPtr(start, kBlockSize);
  if (f == nullptr) {
    BreakJoin();
    rec->frameStatus = SP_STATUS_SEARCHED;
    rec->frameLength = kCodeBytes;
    return true;
  }
  ByteReader r(f, kBlockHeaderSize);
  u8 rate = 0;
  u16 size = 0;
  u32 seconds = 0, number = 0;
  if (!r.Skip(kCodeBytes + 1) ||  // 00 00 01 F2, one byte not read
      !r.U8(&rate) ||             // high 5 bits: frame rate
      !r.Le16(&size) ||           // picture size word
      !r.Le32(&seconds) ||        // recording time, seconds since 1970
      !r.Le32(&number)) {         // block number
    BreakJoin();
    rec->frameStatus = SP_STATUS_SEARCHED;
    rec->frameLength = kCodeBytes;
    return true;
  }
  rec->frameType = kTypeVideo;
  rec->streamType = kStreamType;
  rec->encodeType = kEncodeMPEG4;
  rec->frameLength = kBlockSize;
  rec->payloadLength = kBlockDataSize;
  rec->pFrame = f;
  rec->pPayload = f + kBlockHeaderSize;
  rec->frameRate = rate >> 3;
  rec->width = ((size >> 3) & 0x3F) * kSizeUnit;
  rec->height = ((size >> 9) & 0x7F) * kSizeUnit;
  rec->scanMode = kScanMode;
  if (localTime_.Set(seconds, rec)) rec->timeStamp = seconds;
  rec->frameSeq = number;
  // Another picture format cannot continue the join.
  if (lastBlock_.width != 0 && (rec->width != lastBlock_.width || rec->height != lastBlock_.height ||
                                rec->frameRate != lastBlock_.frameRate)) {
    BreakJoin();
  }
  lastBlock_ = *rec;
  return true;
}

bool CHBStream::ParseAudio(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  const s32 available = data->Length() - start;
  if (available < kAudioHeaderSize) return false;
  const u8* h = data->GetPtr(start, kAudioHeaderSize);
  ByteReader r(h, h != nullptr ? kAudioHeaderSize : 0);
  u8 codec = 0, rateIndex = 0;
  u16 length = 0;
  if (!r.Skip(kCodeBytes) ||  // 00 00 01 F0
      !r.U8(&codec) ||        // audio codec
      !r.U8(&rateIndex) ||    // index into the audio rate table
      !r.Le16(&length)) {     // payload bytes; eight bytes not read follow
    rec->frameStatus = SP_STATUS_SEARCHED;
    rec->frameLength = kCodeBytes;
    return true;
  }
  const s32 frameLength = kAudioHeaderSize + length;
  if (available < frameLength + kCodeBytes) return false;
  u8* f = data->GetPtr(start, frameLength);
  if (f == nullptr) {
    rec->frameStatus = SP_STATUS_SEARCHED;
    rec->frameLength = kCodeBytes;
    return true;
  }
  rec->frameType = kTypeAudio;
  rec->streamType = kStreamType;
  rec->frameLength = static_cast<u32>(frameLength);
  rec->payloadLength = length;
  rec->pFrame = f;
  rec->pPayload = f + kAudioHeaderSize;
  rec->encodeType = codec;
  rec->sampleRate = device_common::AudioSampleRate(rateIndex);
  rec->channels = kAudioChannels;
  rec->bitsPerSample = device_common::AudioBitsPerSample(codec);
  return true;
}

bool CHBStream::CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  const s64 at = static_cast<s64>(start) + rec->frameLength;
  u32 code = 0;
  if (at <= static_cast<s64>(data->Length()) - kCodeBytes) {
    for (s32 i = 0; i < kCodeBytes; ++i) code = code << 8 | data->ByteAt(static_cast<s32>(at) + i);
  }
  if (at > static_cast<s64>(data->Length()) - kCodeBytes || !IsSuccessor(code)) {
    rec->frameStatus = SP_STATUS_SEARCHED;
    BreakJoin();
    return true;
  }
  if (rec->frameType != kTypeVideo) return true;
  if (lastBlockSeq_ == 0) {
    // A new join starts with this block.
    lastBlockSeq_ = rec->frameSeq;
    if (!innerRunning_) innerData_.Reset();
  } else if (rec->frameSeq == lastBlockSeq_ + 1) {
    lastBlockSeq_ = rec->frameSeq;
  } else {
    lastBlockSeq_ = 0;
    rec->frameStatus = SP_STATUS_FRAMES_LOST;
    joinState_ = kBroken;
  }
  return true;
}

s32 CHBStream::OnFrame(SP_FRAME_INFO* rec) {
  if (rec == nullptr) return 0;
  if (innerRunning_) {
    OnInnerFrame(rec);
    return 0;
  }
  // Outer records: broken blocks and gaps stop here.
  if (rec->frameStatus != SP_STATUS_OK) return 0;
  if (rec->frameType == kTypeAudio) {
    // Numbered when it goes out: a header may be read several times before its frame is complete.
    rec->frameSeq = audioCounter_++;
    if (sink_ != nullptr) sink_->OnFrame(rec);
    return 0;
  }
  OnBlock(*rec);
  return 0;
}

void CHBStream::OnBlock(const SP_FRAME_INFO& rec) {
  if (joinState_ == kBroken) {
    // The inner stream restarts after this block.
    joinState_ = kWaitingKey;
    innerData_.Reset();
    return;
  }
  if (innerData_.SetInput(rec.pPayload, static_cast<s32>(rec.payloadLength)) != SP_OK) {
    // The kept bytes could not be joined with this block: the join restarts.
    innerData_.Reset();
    joinState_ = kWaitingKey;
    return;
  }
  innerRunning_ = true;
  inner_.Parse(&innerData_, this);
  innerRunning_ = false;
  if (resetInner_) {
    innerData_.Reset();
    resetInner_ = false;
  }
}

void CHBStream::LoseInnerFrame() {
  resetInner_ = true;
  joinState_ = kWaitingKey;
}

void CHBStream::OnInnerFrame(SP_FRAME_INFO* rec) {
  // Inner audio is not used: HB audio comes from the outer frames.
  if (rec->streamType != CRawMPEG4Stream::kStreamType) return;
  if (joinState_ == kWaitingKey && rec->frameType == kTypeVideo && rec->frameSubType == kSubKey &&
      rec->frameStatus == SP_STATUS_OK) {
    joinState_ = kDelivering;
  }
  if (joinState_ != kDelivering) return;
  // A frame whose bytes could not be had is never handed out.
  if (rec->pFrame == nullptr) {
    LoseInnerFrame();
    return;
  }
  // The copy outlives the inner view, whose bytes move with every block.
  u8* copy = frameCopies_.Add(rec->pFrame, rec->frameLength);
  if (copy == nullptr) {
    // The copies already handed out in this Parse stay valid.
    LoseInnerFrame();
    return;
  }
  const bool payloadInside = rec->pPayload != nullptr && rec->pPayload >= rec->pFrame &&
                             rec->pPayload - rec->pFrame <= static_cast<std::ptrdiff_t>(rec->frameLength);
  rec->pPayload = payloadInside ? copy + (rec->pPayload - rec->pFrame) : copy;
  rec->pFrame = copy;
  rec->streamType = kStreamType;
  rec->frameRate = lastBlock_.frameRate;
  if (sink_ != nullptr) sink_->OnFrame(rec);
}

IStreamAnalzyer* CreateHBStream(u32 param) { return new (std::nothrow) CHBStream(param); }
