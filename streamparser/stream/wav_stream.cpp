/*
 * Turns the bytes of a WAV file into audio records. Parse moves through three stages remembered
 * between calls: read the format fields once 36 bytes are there, find the data chunk, then deliver
 * its samples chunk by chunk through the sink. Bytes not yet usable stay in the CLogicData view
 * and are seen again on the next call. After Flush, whatever arrives is consumed without a record.
 */
#include "streamparser/stream/wav_stream.h"

#include <algorithm>
#include <new>

#include "streamparser/core/byte_reader.h"

namespace {

constexpr u32 kCodeData = 0x64617461;  // "data"
constexpr s32 kFormatAt = 16;
constexpr s32 kFormatBytes = 20;
constexpr s32 kDataHeaderBytes = 8;  // "data" and the u32 size
constexpr s32 kCodeTail = 3;         // bytes a "data" split over two blocks can still need

constexpr u32 kTypeAudio = 2;
constexpr u32 kEncodePcm = 16;
constexpr u32 kEncodeImaAdpcm = 9;
constexpr u32 kDefaultBitsPerSample = 16;
constexpr u16 kLargestBlockAlign = 0x7FFF;

}  // namespace

u32 CWavStream::ChunkSizeFor(u16 formatTag, u16 blockAlign) {
  if (formatTag != kFormatImaAdpcm) return kDefaultChunkSize;
  if (blockAlign == 0 || blockAlign > kLargestBlockAlign) return kDefaultChunkSize;
  return blockAlign;
}

void CWavStream::ReadFormat(const CLogicData* data) {
  u8 bytes[kFormatBytes];
  for (s32 i = 0; i < kFormatBytes; ++i) bytes[i] = data->ByteAt(kFormatAt + i);
  ByteReader r(bytes, sizeof bytes);
  Format f;
  const bool ok = r.Le32(&f.fmtSize) &&           // fmt chunk size
                  r.Le16(&f.formatTag) &&         // 1 PCM, 17 IMA ADPCM
                  r.Le16(&f.channels) &&          // channels
                  r.Le32(&f.samplesPerSecond) &&  // sample rate
                  r.Le32(&f.bytesPerSecond) &&    // average bytes per second
                  r.Le16(&f.blockAlign) &&        // bytes per block of all channels
                  r.Le16(&f.bitsPerSample);       // bits per sample
  // Fields are taken over all together or not at all; after a failed read the zero defaults give
  // 4096-byte chunks.
  if (ok) format_ = f;
  chunkSize_ = ChunkSizeFor(format_.formatTag, format_.blockAlign);
}

bool CWavStream::FindData(CLogicData* data, s32* keep) {
  const s32 total = data->Length();
  // All ones cannot match before four real bytes are shifted in, so d below is never negative.
  u32 code = 0xFFFFFFFFu;
  for (s32 p = 0; p < total; ++p) {
    code = code << 8 | data->ByteAt(p);
    if (code != kCodeData) continue;
    const s32 d = p - 3;
    // The code is there but its size is not: with "data" at 36 and 42 bytes in view, only 6 of 8
    // are present, so everything from 36 is kept.
    if (total - d < kDataHeaderBytes) {
      *keep = d;
      return false;
    }
    dataSize_ = static_cast<u32>(data->ByteAt(d + 4)) | static_cast<u32>(data->ByteAt(d + 5)) << 8 |
                static_cast<u32>(data->ByteAt(d + 6)) << 16 | static_cast<u32>(data->ByteAt(d + 7)) << 24;
    next_ = d + kDataHeaderBytes;
    dataFound_ = true;
    return true;
  }
  // Only the last bytes can still begin the code; the header was read already.
  *keep = std::max(total - kCodeTail, 0);
  return false;
}

void CWavStream::Deliver(u8* bytes, u32 n, IFrameCallBack* sink) {
  SP_FRAME_INFO rec{};
  rec.frameType = kTypeAudio;
  rec.streamType = kStreamType;
  rec.encodeType = format_.formatTag == kFormatPcm        ? kEncodePcm
                   : format_.formatTag == kFormatImaAdpcm ? kEncodeImaAdpcm
                                                          : 0;
  rec.channels = format_.channels;
  rec.sampleRate = format_.samplesPerSecond;
  // Other depths are reported as 16, for example the 4 bits of IMA ADPCM.
  rec.bitsPerSample = format_.bitsPerSample == 8 || format_.bitsPerSample == 16 ? format_.bitsPerSample
                                                                                : kDefaultBitsPerSample;
  rec.frameSeq = ++frameCounter_;
  rec.frameLength = n;
  rec.payloadLength = n;
  rec.pFrame = bytes;
  rec.pPayload = bytes;
  dataDone_ += n;
  sink->OnFrame(&rec);
}

s32 CWavStream::Parse(CLogicData* data, IFrameCallBack* sink) {
  if (data == nullptr || sink == nullptr) return SP_ERR_PARAM;
  const s32 total = data->Length();
  // This test comes first, so bytes fed after Flush cannot even be read as a header.
  if (ended_) return data->Consume(total);
  if (!headerRead_) {
    if (total < kHeaderBytes) return data->Consume(0);
    ReadFormat(data);
    headerRead_ = true;
  }
  if (!dataFound_) {
    s32 keep = 0;
    if (!FindData(data, &keep)) return data->Consume(keep);
  }

  s32 pos = next_;
  while (pos < total && dataDone_ < dataSize_) {
    // The last chunk may be shorter: 10000 data bytes go out as 4096, 4096 and 1808. As n never
    // exceeds what remains, dataDone_ cannot pass dataSize_.
    const u32 n = std::min(dataSize_ - dataDone_, chunkSize_);
    // An incomplete chunk waits: pos stays at its start, so the final Consume keeps its bytes.
    if (static_cast<u32>(total - pos) < n) break;
    u8* bytes = data->GetPtr(pos, static_cast<s32>(n));
    if (bytes == nullptr) break;
    data->SetFrameBounds(pos, pos);
    Deliver(bytes, n, sink);
    pos += static_cast<s32>(n);
  }
  // Consumed bytes leave the view, so the next call continues at position 0.
  next_ = 0;
  // Past the data chunk nothing is audio: the rest is consumed, not kept.
  if (dataDone_ >= dataSize_) return data->Consume(total);
  return data->Consume(std::min(pos, total));
}

s32 CWavStream::Flush(CLogicData* data, IFrameCallBack* sink) {
  if (data == nullptr || sink == nullptr) return SP_ERR_PARAM;
  ended_ = true;
  return data->Consume(data->Length());
}

IStreamAnalzyer* CreateWavStream(u32 /*param*/) { return new (std::nothrow) CWavStream(); }
