/*
 * Turns a start position in the data view into a filled frame record, or into one of two refusals:
 * wait for more data, or distrust the header. A header is read first, its length field sizes the
 * frame, and pointers are set only once the frame and the four bytes after it are in the view. No
 * state is kept between calls, so the caller holds the key frame and the frame numbers.
 */
#include "streamparser/stream/start_code_frames.h"

#include "streamparser/stream/device_common.h"

namespace start_code_frames {

namespace {

constexpr u32 kTypeAudio = 2;
constexpr u32 kAudioChannels = 1;

}  // namespace

Room FrameRoom(const CLogicData& data, s32 start, u64 frameLength) {
  const u64 needed = frameLength + kCodeBytes;
  // Capacity is tested before availability, since waiting for a frame that can never fit would not
  // end.
  if (needed > static_cast<u64>(data.Capacity())) return Room::kTooLarge;
  const s32 available = data.Length() - start;
  // A start beyond the view gives a negative count, which must be caught before the cast makes it
  // huge. With a 100-byte payload, an audio frame needs 8 + 100 + 4 = 112 bytes here.
  return available >= 0 && needed <= static_cast<u64>(available) ? Room::kHere : Room::kWait;
}

bool Untrusted(SP_FRAME_INFO* rec) {
  rec->frameStatus = SP_STATUS_SEARCHED;
  rec->frameLength = kCodeBytes;
  return true;
}

bool NotHere(Take t, SP_FRAME_INFO* rec) { return t == Take::kUntrusted ? Untrusted(rec) : false; }

Take ReadHeader(CLogicData* data, s32 start, u32 headerSize, ByteReader* header) {
  if (data->Length() - start < static_cast<s32>(headerSize)) return Take::kWait;
  const u8* h = data->GetPtr(start, static_cast<s32>(headerSize));
  if (h == nullptr) return Take::kUntrusted;
  *header = ByteReader(h, headerSize);
  return Take::kHere;
}

Take TakeFrame(CLogicData* data, s32 start, u32 headerSize, u32 payloadLength, SP_FRAME_INFO* rec) {
  // In 64 bits: a length near 2^32 must not wrap into a small frame.
  const u64 frameLength = u64{headerSize} + payloadLength;
  switch (FrameRoom(*data, start, frameLength)) {
    case Room::kWait:
      return Take::kWait;
    case Room::kTooLarge:
      return Take::kUntrusted;
    case Room::kHere:
      break;
  }
  u8* f = data->GetPtr(start, static_cast<s32>(frameLength));
  if (f == nullptr) return Take::kUntrusted;
  // The narrowing loses nothing: kHere means the length fits within the view's s32 length.
  rec->frameLength = static_cast<u32>(frameLength);
  rec->payloadLength = payloadLength;
  rec->pFrame = f;
  rec->pPayload = f + headerSize;
  return Take::kHere;
}

// Only the picture description is copied; the record keeps its own length, pointers and status.
void InheritPicture(const SP_FRAME_INFO& key, SP_FRAME_INFO* rec) {
  rec->encodeType = key.encodeType;
  rec->scanMode = key.scanMode;
  rec->width = key.width;
  rec->height = key.height;
  rec->codecVariant = key.codecVariant;
  rec->frameRate = key.frameRate;
}

bool ParseAudio(CLogicData* data, s32 start, u32 streamType, SP_FRAME_INFO* rec) {
  ByteReader r;
  const Take header = ReadHeader(data, start, kAudioHeaderSize, &r);
  if (header != Take::kHere) return NotHere(header, rec);
  u8 codec = 0, rateIndex = 0;
  u16 length = 0;
  if (!r.Skip(kCodeBytes) ||  // 00 00 01 F0
      !r.U8(&codec) ||        // audio codec
      !r.U8(&rateIndex) ||    // index into the audio rate table
      !r.Le16(&length)) {     // payload bytes
    return Untrusted(rec);
  }
  const Take frame = TakeFrame(data, start, kAudioHeaderSize, length, rec);
  if (frame != Take::kHere) return NotHere(frame, rec);
  rec->frameType = kTypeAudio;
  rec->streamType = streamType;
  rec->encodeType = codec;
  rec->sampleRate = device_common::AudioSampleRate(rateIndex);
  rec->channels = kAudioChannels;
  rec->bitsPerSample = device_common::AudioBitsPerSample(codec);
  return true;
}

void CheckNextCode(const CLogicData& data, s32 start, SP_FRAME_INFO* rec, bool (*isEnd)(u32 code)) {
  const s64 at = static_cast<s64>(start) + rec->frameLength;
  // A view shorter than four bytes makes the limit negative, so that case also ends here.
  if (at < 0 || at > static_cast<s64>(data.Length()) - kCodeBytes) {
    rec->frameStatus = SP_STATUS_SEARCHED;
    return;
  }
  u32 code = 0;
  // The first byte ends up highest: 00 00 01 F0 becomes 0x000001F0. An accepted code leaves the
  // status as it was, so an earlier distrust stands.
  for (u32 i = 0; i < kCodeBytes; ++i) code = code << 8 | data.ByteAt(static_cast<s32>(at + i));
  if (!isEnd(code)) rec->frameStatus = SP_STATUS_SEARCHED;
}

}  // namespace start_code_frames
