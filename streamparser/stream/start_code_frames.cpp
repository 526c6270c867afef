#include "streamparser/stream/start_code_frames.h"

#include "streamparser/core/byte_reader.h"
#include "streamparser/stream/device_common.h"

namespace start_code_frames {

namespace {

constexpr u32 kTypeAudio = 2;
constexpr u32 kAudioChannels = 1;

}  // namespace

Room FrameRoom(const CLogicData& data, s32 start, u64 frameLength) {
  const u64 needed = frameLength + kCodeBytes;
  if (needed > static_cast<u64>(data.Capacity())) return Room::kTooLarge;
  const s32 available = data.Length() - start;
  return available >= 0 && needed <= static_cast<u64>(available) ? Room::kHere : Room::kWait;
}

bool Untrusted(SP_FRAME_INFO* rec) {
  rec->frameStatus = SP_STATUS_SEARCHED;
  rec->frameLength = kCodeBytes;
  return true;
}

bool ParseAudio(CLogicData* data, s32 start, u32 streamType, SP_FRAME_INFO* rec) {
  if (data->Length() - start < static_cast<s32>(kAudioHeaderSize)) return false;
  const u8* h = data->GetPtr(start, kAudioHeaderSize);
  if (h == nullptr) return Untrusted(rec);
  ByteReader r(h, kAudioHeaderSize);
  u8 codec = 0, rateIndex = 0;
  u16 length = 0;
  if (!r.Skip(kCodeBytes) ||  // 00 00 01 F0
      !r.U8(&codec) ||        // audio codec
      !r.U8(&rateIndex) ||    // index into the audio rate table
      !r.Le16(&length)) {     // payload bytes
    return Untrusted(rec);
  }
  const u64 frameLength = u64{kAudioHeaderSize} + length;
  switch (FrameRoom(*data, start, frameLength)) {
    case Room::kWait:
      return false;
    case Room::kTooLarge:
      return Untrusted(rec);
    case Room::kHere:
      break;
  }
  u8* f = data->GetPtr(start, static_cast<s32>(frameLength));
  if (f == nullptr) return Untrusted(rec);
  rec->frameType = kTypeAudio;
  rec->streamType = streamType;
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

bool NextCode(const CLogicData& data, s32 start, const SP_FRAME_INFO& rec, u32* code) {
  const s64 at = static_cast<s64>(start) + rec.frameLength;
  if (at < 0 || at > static_cast<s64>(data.Length()) - kCodeBytes) return false;
  u32 c = 0;
  for (u32 i = 0; i < kCodeBytes; ++i) c = c << 8 | data.ByteAt(static_cast<s32>(at + i));
  *code = c;
  return true;
}

}  // namespace start_code_frames
