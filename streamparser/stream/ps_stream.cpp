#include "streamparser/stream/ps_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "streamparser/stream/pts_rate.h"

namespace {

constexpr u32 kCodeSystemHeader = 0x000001BB;
constexpr u32 kCodePsm = 0x000001BC;
constexpr u32 kCodePadding = 0x000001BE;
constexpr u32 kCodeAudio = 0x000001C0;  // stream id 0xC0 without a map
constexpr u32 kCodeVideo = 0x000001E0;  // stream id 0xE0 without a map
constexpr u32 kStreamIdBase = 0x100;    // map keys: 0x100 + stream_id, the start code's value

// A pack header without stuffing, and the bytes a pack must have before it is cut.
constexpr s32 kPackHeaderBytes = 14;
constexpr s32 kMinPackBytes = 100;
constexpr s32 kCodeBytes = 4;
constexpr u32 kStartCodeTail = 3;  // bytes of a start code before its last one

constexpr u32 kPesFixedHeader = 9;  // through PES_header_data_length
constexpr u32 kPesLengthBytes = 6;  // start code, stream id and PES_packet_length
constexpr u32 kMaxPesPayload = 65536;

// stream_type values of ISO/IEC 13818-1 Table 2-34 and the device codecs.
constexpr u8 kTypeMPEG4 = 0x10;
constexpr u8 kTypeH264 = 0x1B;
constexpr u8 kTypeSVAC = 0x80;
constexpr u8 kTypeMPEG1Audio = 0x03;
constexpr u8 kTypeMPEG2Audio = 0x04;
constexpr u8 kTypeG711 = 0x90;
constexpr s32 kAudioCodecMPEG = 31;
constexpr s32 kAudioCodecG711 = 14;

constexpr u32 kAudio = 2;
constexpr u32 kScanMode = 2;
constexpr u32 kRateG711 = 8000;
constexpr u32 kRateOther = 16000;
constexpr u32 kBitsPerSample = 16;
constexpr u32 kChannels = 1;
constexpr s32 kMaxPtsRate = 30;

constexpr u8 kPackStart[kCodeBytes] = {0x00, 0x00, 0x01, 0xBA};

// The 16-bit big-endian length after the code ending at i, or false when it is not in the pack.
bool LengthAfter(const u8* pack, u32 n, u32 i, u16* length) {
  ByteReader r(pack, n);
  return r.Seek(i + 1) && r.Be16(length);
}

// The first start code 00 00 01 xx whose four bytes all lie in b[from, n): the position
// of its xx byte, or n when there is none. Only the 01 bytes are looked at closely.
size_t FindStartCode(const u8* b, size_t from, size_t n) {
  for (size_t j = from + 2; j + 1 < n; ++j) {
    const void* one = std::memchr(b + j, 0x01, n - 1 - j);
    if (one == nullptr) return n;
    j = static_cast<size_t>(static_cast<const u8*>(one) - b);
    if (b[j - 1] == 0 && b[j - 2] == 0) return j + 1;
  }
  return n;
}

// The same over a byte view, whose bytes lie in up to two runs: the logical position of
// the xx byte, or the view's length.
s32 FindStartCode(CLogicData* data, s32 from) {
  const s32 total = data->Length();
  while (from >= 0 && from <= total - kCodeBytes) {
    s32 run = 0;
    const u8* b = data->Span(from, &run);
    if (b == nullptr || run <= 0) break;
    const size_t q = FindStartCode(b, 0, static_cast<size_t>(run));
    if (q < static_cast<size_t>(run)) return from + static_cast<s32>(q);
    const s32 end = from + run;
    // Codes that begin in this run and end in the next.
    for (s32 c = std::max(from, end - static_cast<s32>(kStartCodeTail)); c < end && c + 3 < total; ++c) {
      if (data->ByteAt(c) == 0 && data->ByteAt(c + 1) == 0 && data->ByteAt(c + 2) == 1) return c + 3;
    }
    from = end;
  }
  return total;
}

}  // namespace

CPSStream::CPSStream() : assembler_(this) {}

bool CPSStream::IsStartCode(u32 code) {
  if (code != kCodePack) return false;
  lastCode_ = code;
  return true;
}

bool CPSStream::ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  const s32 total = data->Length();
  if (total - start < kMinPackBytes || start + kPackHeaderBytes >= total) return false;
  // The codes of the pack's system header, map and padding are stepped over by their
  // lengths; the next pack start ends the pack. A code counts only with all four of its
  // bytes behind the header, or behind the last step.
  s32 end = -1;
  s32 from = start + kPackHeaderBytes;
  for (;;) {
    const s32 p = FindStartCode(data, from);
    if (p >= total) break;
    const u32 code = 0x100u | data->ByteAt(p);
    if (code == kCodeSystemHeader || code == kCodePsm || code == kCodePadding) {
      if (total - p <= 2) return false;
      from = p + (static_cast<s32>(data->ByteAt(p + 1)) << 8 | data->ByteAt(p + 2)) + 1;
      continue;
    }
    if (IsEndCode(code)) {
      end = p;
      break;
    }
    from = p - static_cast<s32>(kStartCodeTail) + 1;  // the next code may begin at this one's last byte
  }
  if (end < 0) {
    // A pack the carry-over buffer cannot hold would never end: it ends with the data.
    if (total - start < data->Capacity()) return false;
    end = total + static_cast<s32>(kStartCodeTail);
  }
  rec->frameLength = static_cast<u32>(end - start - static_cast<s32>(kStartCodeTail));
  rec->streamType = kStreamType;
  rec->pFrame = rec->pPayload = data->GetPtr(start, static_cast<s32>(rec->frameLength));
  if (rec->pFrame == nullptr) rec->frameStatus = SP_STATUS_SEARCHED;
  return true;
}

s32 CPSStream::OnFrame(SP_FRAME_INFO* rec) {
  if (rec == nullptr) return 0;
  if (rec->streamType == kStreamType) {
    if (rec->frameStatus == SP_STATUS_OK && rec->pFrame != nullptr) WalkPack(rec->pFrame, rec->frameLength);
  } else if (rec->streamType == VideoFrameAssembler::kAssembledStreamType) {
    DeliverPicture(rec);
  }
  return 0;
}

CPSStream::Kind CPSStream::Classify(u32 code) {
  const auto it = streamTypeMap_.find(code);
  if (it == streamTypeMap_.end()) {
    if (code == kCodeAudio) return Kind::kAudio;
    if (code == kCodeVideo) return Kind::kVideo;
    return Kind::kOther;
  }
  switch (it->second) {
    case kTypeMPEG1Audio:
    case kTypeMPEG2Audio:
      audioCodec_ = kAudioCodecMPEG;
      return Kind::kAudio;
    case kTypeG711:
      audioCodec_ = kAudioCodecG711;
      return Kind::kAudio;
    case kTypeMPEG4:
      videoCodec_ = kCodecMPEG4;
      break;
    case kTypeH264:
      videoCodec_ = kCodecH264;
      break;
    case kTypeSVAC:
      videoCodec_ = kCodecSVAC;
      break;
    default:
      break;
  }
  // Every other listed stream is video, whatever its type.
  return Kind::kVideo;
}

// Every read stays inside the pack's n bytes, whatever the length fields say. A code
// counts only with all four of its bytes behind the last step over a length.
void CPSStream::WalkPack(const u8* pack, u32 n) {
  size_t from = 0;
  for (;;) {
    const size_t found = FindStartCode(pack, from, n);
    if (found >= n) return;
    u32 i = static_cast<u32>(found);
    const u32 code = 0x100u | pack[i];
    const u8* pes = pack + i - kStartCodeTail;
    const size_t avail = n - (i - kStartCodeTail);
    // Without a step, the next code may begin at this one's last byte.
    from = i - kStartCodeTail + 1;
    if (code == kCodeSystemHeader || code == kCodePadding) {
      u16 length = 0;
      if (!LengthAfter(pack, n, i, &length)) return;
      from = static_cast<size_t>(i) + length + 1;
    } else if (code == kCodePsm) {
      from = static_cast<size_t>(i) + ReadPsm(ByteReader(pes, avail)) + 1;
    } else {
      const Kind kind = Classify(code);
      if (kind == Kind::kAudio) {
        DeliverAudio(pes, avail);
      } else if (kind == Kind::kVideo) {
        u32 length = 0;
        const u8* payload = GetPesPayload(pes, avail, &length);
        if (length == 0) return;
        ptsRate_ = RateFromPts(pes, avail, &lastPts_);
        if (!assembler_.HasParser()) assembler_.SetCodecHint(videoCodec_);
        assembler_.Feed(payload, length);
        from = static_cast<size_t>(i) + length + 1;
      }
    }
  }
}

// ISO/IEC 13818-1 2.5.4.1: the entries of the map, each stream id's first entry kept.
u32 CPSStream::ReadPsm(ByteReader psm) {
  streamTypeMap_.clear();
  u16 mapLength = 0;
  u16 infoLength = 0;
  u16 esMapLength = 0;
  if (!psm.Skip(4) || !psm.Be16(&mapLength)) return 0;           // packet_start_code_prefix, map_stream_id
  if (!psm.Skip(2) || !psm.Be16(&infoLength)) return mapLength;  // version and markers
  if (!psm.Skip(infoLength) || !psm.Be16(&esMapLength)) return mapLength;  // descriptors
  ByteReader entries;
  if (!psm.Sub(esMapLength < psm.Remaining() ? esMapLength : psm.Remaining(), &entries)) return mapLength;
  while (entries.Remaining() != 0) {
    u8 streamType = 0;
    u8 streamId = 0;
    u16 esInfoLength = 0;
    if (!entries.U8(&streamType) || !entries.U8(&streamId) || !entries.Be16(&esInfoLength)) break;
    streamTypeMap_.emplace(kStreamIdBase + streamId, streamType);
    if (!entries.Skip(esInfoLength)) break;
  }
  return mapLength;
}

const u8* CPSStream::GetPesPayload(const u8* pes, size_t n, u32* length) {
  *length = 0;
  ByteReader r(pes, n);
  u16 packetLength = 0;
  u8 headerDataLength = 0;
  if (!r.Skip(4) || !r.Be16(&packetLength) || !r.Skip(2) || !r.U8(&headerDataLength)) {
    return pes + (n < kPesFixedHeader ? n : kPesFixedHeader);
  }
  const u32 header = kPesFixedHeader + headerDataLength;
  if (header > n) return pes + n;
  const size_t avail = n - header;
  const u32 total = kPesLengthBytes + packetLength;
  // A packet that claims more than the pack holds ends with the pack, and so does one
  // whose length does not even cover its header (PES_packet_length 0 among them).
  const size_t got = total >= header && total - header <= avail ? total - header : avail;
  *length = got > kMaxPesPayload ? 0 : static_cast<u32>(got);
  return pes + header;
}

void CPSStream::DeliverAudio(const u8* pes, size_t n) {
  SP_FRAME_INFO rec;
  std::memset(&rec, 0, sizeof rec);
  rec.frameType = kAudio;
  rec.streamType = kStreamType;
  rec.encodeType = static_cast<u32>(audioCodec_);
  rec.sampleRate = audioCodec_ == kAudioCodecG711 ? kRateG711 : kRateOther;
  rec.bitsPerSample = kBitsPerSample;
  rec.channels = kChannels;
  rec.frameSeq = audioSeq_++;
  u32 length = 0;
  rec.pFrame = rec.pPayload = const_cast<u8*>(GetPesPayload(pes, n, &length));
  rec.frameLength = rec.payloadLength = length;
  if (sink_ != nullptr) sink_->OnFrame(&rec);
}

void CPSStream::DeliverPicture(SP_FRAME_INFO* rec) {
  rec->streamType = kStreamType;
  if (rec->frameStatus == SP_STATUS_OK) {
    u8* copy = frameCopies_.Add(rec->pFrame, rec->frameLength);
    if (copy == nullptr) return;  // the picture is dropped
    rec->pFrame = rec->pPayload = copy;
    rec->scanMode = kScanMode;
    if (ptsRate_ >= 1 && ptsRate_ <= kMaxPtsRate && videoCodec_ == kCodecH264) {
      rec->frameRate = static_cast<u32>(ptsRate_);
    }
  }
  if (sink_ != nullptr) sink_->OnFrame(rec);
}

s32 CPSStream::Flush(CLogicData* data, IFrameCallBack* sink) {
  if (data == nullptr || sink == nullptr) return SP_ERR_PARAM;
  s32 r = data->SetInput(kPackStart, kCodeBytes);
  if (r == SP_OK) r = Parse(data, sink);
  sink_ = sink;
  assembler_.Finish();
  return r == SP_ERR_PARAM ? SP_OK : r;
}

IStreamAnalzyer* CreatePSStream(u32 /*param*/) { return new (std::nothrow) CPSStream(); }
