#include "streamparser/stream/zrold_stream.h"

#include <algorithm>
#include <new>

#include "streamparser/core/format_registry.h"
#include "streamparser/core/logic_data.h"
#include "streamparser/stream/device_common.h"

namespace {

constexpr u32 kCodeReset = 0xFFFFFFFFu;
constexpr s32 kCodeBytes = 4;
constexpr u32 kTypeAudio = 2;
constexpr u32 kAudioChannels = 1;
constexpr s32 kHeaderSizes[] = {8, 16};  // by layout

// The codes that end the native parse. 0x000001B0 (visual object sequence) has no
// registry row: it goes to the raw MPEG-4 parser, as 0x000001B6 does.
constexpr u32 kCodeSequence = 0x000001B0;
constexpr u32 kHandOverCodes[] = {0x000001FD, 0x000001FC,   0x000001FB,
                                  0x000001FA, 0x000001F2,   0x5A525054 /* "ZRPT" */,
                                  0x000001B6, kCodeSequence};

u32 RegistryKey(u32 code) { return code == kCodeSequence ? FormatRegistry::kKeyMPEG4 : code; }

u32 CodeAt(const CLogicData& data, s32 p) {
  u32 code = 0;
  for (s32 i = 0; i < kCodeBytes; ++i) code = code << 8 | data.ByteAt(p + i);
  return code;
}

}  // namespace

CZROldStream::~CZROldStream() {
  delete inner_;
  inner_ = nullptr;
}

bool CZROldStream::IsHandOverCode(u32 code) {
  return std::find(std::begin(kHandOverCodes), std::end(kHandOverCodes), code) != std::end(kHandOverCodes);
}

s32 CZROldStream::Parse(CLogicData* data, IFrameCallBack* sink) {
  if (inner_ != nullptr) return inner_->Parse(data, sink);
  return ParseNative(data, sink, false);
}

s32 CZROldStream::Flush(CLogicData* data, IFrameCallBack* sink) {
  if (inner_ != nullptr) return inner_->Flush(data, sink);
  if (data == nullptr || sink == nullptr) return SP_ERR_PARAM;
  if (data->Length() < kCodeBytes) return SP_OK;
  return ParseNative(data, sink, true);
}

s32 CZROldStream::ParseNative(CLogicData* data, IFrameCallBack* sink, bool atEnd) {
  if (data == nullptr || sink == nullptr) return SP_ERR_PARAM;
  // The frames before a hand-over code are parsed again by the parser handed over to, so
  // nothing is delivered before the view is known to hold none: a first walk only looks,
  // a second one delivers from the same state. No record is held in between.
  const u32 counter = frameCounter_;
  const s32 layout = layout_;
  const Walk look = WalkFrames(data, nullptr, atEnd);
  if (look.handOver != 0) return HandOver(look.handOver, data, sink);
  frameCounter_ = counter;
  layout_ = layout;
  const Walk walk = WalkFrames(data, sink, atEnd);
  if (walk.keepAll) {
    // Too few bytes for a code: kept, so a code split over tiny blocks is still found.
    const s32 r = data->Consume(0);
    return r != SP_OK ? r : SP_ERR_PARAM;
  }
  return data->Consume(walk.keep);
}

CZROldStream::Walk CZROldStream::WalkFrames(CLogicData* data, IFrameCallBack* sink, bool atEnd) {
  Walk out;
  const s32 total = data->Length();
  u32 code = kCodeReset;
  s32 lastPos = 0;
  s32 delivered = 0;  // end of the last frame: its bytes are never scanned again
  s32 pos = 0;
  while (pos < total) {
    s32 run = 0;
    const u8* bytes = data->Span(pos, &run);
    if (bytes == nullptr || run <= 0) break;
    s32 i = 0;
    for (; i < run; ++i) {
      code = code << 8 | bytes[i];
      if (code == kCodeAudio || IsHandOverCode(code)) break;
    }
    if (i == run) {
      pos += run;
      lastPos = pos - 1;
      continue;
    }
    pos += i;
    const s32 start = pos - (kCodeBytes - 1);
    if (code != kCodeAudio) {
      // A format without a parser of its own in the registry hands over nothing.
      const FormatRow* row = FormatRegistry::Get().Find(RegistryKey(code));
      if (row != nullptr && row->createStream != nullptr && start >= 0) {
        out.handOver = code;
        return out;
      }
      lastPos = pos++;
      continue;
    }
    if (start < 0) {
      lastPos = pos++;
      continue;
    }
    Extent e;
    if (!Decide(*data, start, atEnd, &e)) {
      // Not all there yet: kept from its start.
      out.keep = start;
      return out;
    }
    const s32 step = e.followed ? e.length : kCodeBytes;
    const u32 seq = frameCounter_++;
    if (sink != nullptr) {
      SP_FRAME_INFO rec{};
      Fill(data, start, e, &rec);
      rec.frameSeq = seq;
      const s64 payloadPos = start + (rec.pPayload != nullptr ? rec.pPayload - rec.pFrame : 0);
      data->SetFrameBounds(payloadPos, start);
      sink->OnFrame(&rec);
    }
    pos = start + step - 1;
    lastPos = pos;
    delivered = pos + 1;
    ++pos;
  }
  const s32 keep = lastPos - (kCodeBytes - 1);
  if (keep < 0) {
    out.keepAll = true;
    return out;
  }
  // The last bytes scanned are kept for a code split over two blocks, but not those of a
  // frame already delivered, which would otherwise be scanned again.
  out.keep = std::max(keep, delivered);
  return out;
}

bool CZROldStream::Measure(const CLogicData& data, s32 start, s32 headerSize, bool atEnd, Extent* out) {
  const s32 available = data.Length() - start;
  if (available < headerSize) return false;
  const u32 length = static_cast<u32>(data.ByteAt(start + 6)) | static_cast<u32>(data.ByteAt(start + 7)) << 8;
  const s32 frameLength = headerSize + static_cast<s32>(length);
  // The next code must be there too, except for a frame that ends with the data of a file.
  const bool endsData = atEnd && available == frameLength;
  if (available < frameLength + kCodeBytes && !endsData) return false;
  out->headerSize = headerSize;
  out->length = frameLength;
  out->followed = endsData || CodeAt(data, start + frameLength) == kCodeAudio;
  return true;
}

bool CZROldStream::Decide(const CLogicData& data, s32 start, bool atEnd, Extent* out) {
  if (layout_ != kLayoutUnknown) return Measure(data, start, kHeaderSizes[layout_], atEnd, out);
  // The first frame: the layout whose reading is followed by another audio code.
  Extent e8, e16;
  const bool ok8 = Measure(data, start, kHeaderSizes[kLayout8], atEnd, &e8);
  const bool ok16 = Measure(data, start, kHeaderSizes[kLayout16], atEnd, &e16);
  // More bytes may still decide it; at the end of a file only what is there can.
  if (!atEnd && (!ok8 || !ok16)) return false;
  if (!ok8 && !ok16) return false;
  if (ok8 && e8.followed) {
    layout_ = kLayout8;
    *out = e8;
  } else if (ok16 && e16.followed) {
    layout_ = kLayout16;
    *out = e16;
  } else {
    *out = ok8 ? e8 : e16;
  }
  return true;
}

void CZROldStream::Fill(CLogicData* data, s32 start, const Extent& e, SP_FRAME_INFO* rec) {
  const u8 codec = data->ByteAt(start + 4);
  rec->frameType = kTypeAudio;
  rec->streamType = e.headerSize == kHeaderSizes[kLayout8] ? kStreamType8 : kStreamType16;
  rec->encodeType = codec;
  rec->sampleRate = device_common::AudioSampleRate(data->ByteAt(start + 5));
  rec->channels = kAudioChannels;
  rec->bitsPerSample = device_common::AudioBitsPerSample(codec);
  if (!e.followed) {
    // Not followed by another frame: the header is not trusted and the scan resumes
    // after its code. The record covers those four bytes only.
    rec->frameStatus = SP_STATUS_SEARCHED;
    rec->frameLength = kCodeBytes;
    rec->pFrame = rec->pPayload = data->GetPtr(start, kCodeBytes);
    return;
  }
  u8* f = data->GetPtr(start, e.length);
  if (f == nullptr) {
    // The bytes cannot be joined: a record of the code only, never a usable one.
    rec->frameStatus = SP_STATUS_SEARCHED;
    rec->frameLength = kCodeBytes;
    return;
  }
  rec->frameLength = static_cast<u32>(e.length);
  rec->payloadLength = static_cast<u32>(e.length - e.headerSize);
  rec->pFrame = f;
  rec->pPayload = f + e.headerSize;
}

s32 CZROldStream::HandOver(u32 code, CLogicData* data, IFrameCallBack* sink) {
  const FormatRow* row = FormatRegistry::Get().Find(RegistryKey(code));
  IStreamAnalzyer* inner =
      row != nullptr && row->createStream != nullptr ? row->createStream(extraBufferSize_) : nullptr;
  if (inner == nullptr || inner->Init() != SP_OK) {
    // A parser that could not be made ready is not kept: the next Parse tries again over
    // the same bytes, which stay kept.
    delete inner;
    const s32 r = data->Consume(0);
    return r == SP_OK ? SP_ERR_MEMORY : r;
  }
  inner_ = inner;
  // The parser handed over to starts at position 0: it sees the frames before the code too.
  return inner_->Parse(data, sink);
}

IStreamAnalzyer* CreateZROldStream(u32 param) { return new (std::nothrow) CZROldStream(param); }
