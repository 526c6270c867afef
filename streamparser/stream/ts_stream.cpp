#include "streamparser/stream/ts_stream.h"

#include <cstring>
#include <new>

#include "streamparser/stream/key_frame_rule.h"
#include "streamparser/stream/ps_frame_assembler.h"
#include "streamparser/stream/pts_rate.h"

namespace {

constexpr s32 kCodeBytes = 4;
constexpr u8 kMaxAdaptationLength = 183;
constexpr u16 kPidPat = 0;
constexpr u8 kTableIdPmt = 0x02;

// adaptation_field_control (ISO/IEC 13818-1 Table 2-5).
constexpr u8 kPayloadOnly = 1;
constexpr u8 kAdaptationAndPayload = 3;

constexpr u32 kPesFixedHeader = 9;  // through PES_header_data_length

// stream_type values (ISO/IEC 13818-1 Table 2-34) and the codecs they give.
constexpr u8 kTypeMPEG4 = 0x10;
constexpr u8 kTypeH264 = 0x1B;
constexpr u8 kTypeMPEG1Audio = 0x03;
constexpr u8 kTypeMPEG2Audio = 0x04;
constexpr u8 kTypeAAC = 0x0F;
constexpr u8 kTypePrivateFirst = 0x80;
constexpr s32 kAudioCodecMPEG = 31;
constexpr s32 kAudioCodecAAC = 26;

constexpr u32 kScanMode = 2;
constexpr u32 kAudioRate = 16000;
constexpr u32 kBitsPerSample = 16;
constexpr u32 kChannels = 1;
constexpr u32 kDefaultFrameRate = 25;

// The 12 low bits of a 16-bit field.
constexpr u16 Low12(u16 v) { return v & 0x0FFF; }
constexpr u16 Low13(u16 v) { return v & 0x1FFF; }

}  // namespace

s32 CTSStream::Init() { return collector_.Allocate(GrowBuffer::kInitialCapacity); }

bool CTSStream::IsStartCode(u32 code) {
  if (staleCodes_ > 0) {
    --staleCodes_;
    return false;
  }
  if (code >> 24 != kSyncByte) return false;
  lastCode_ = code;
  return true;
}

void CTSStream::StartBlock(CLogicData* data) {
  blockStarted_ = true;
  collector_.DropFront(frameStart_);
  frameStart_ = 0;
  // Every packet of the block adds at most its own bytes.
  const u64 need = static_cast<u64>(collector_.Length()) + static_cast<u64>(data->Length());
  if (need > kMaxCollectorBytes || collector_.Reserve(static_cast<u32>(need)) != SP_OK) {
    // Without the room, the frame being collected is lost and this block's bytes are
    // dropped (an append that does not fit is refused, never grown).
    collector_.Empty();
    dropping_ = true;
  }
}

bool CTSStream::ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  if (!blockStarted_) StartBlock(data);
  if (data->Length() - start < static_cast<s32>(kPacketSize) + kCodeBytes) return false;
  rec->payloadLength = rec->frameLength = kPacketSize;
  rec->streamType = kStreamType;
  rec->pFrame = rec->pPayload = data->GetPtr(start, static_cast<s32>(kPacketSize));
  return true;
}

bool CTSStream::CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  if (data->ByteAt(start + static_cast<s32>(kPacketSize)) != kSyncByte || rec->pFrame == nullptr) {
    rec->frameStatus = SP_STATUS_SEARCHED;
  }
  return true;
}

void CTSStream::DeliverFrame(SP_FRAME_INFO* rec) {
  staleCodes_ = kCodeBytes - 1;
  if (rec->streamType != kStreamType) return;
  // A packet whose successor was not a packet is dropped after resynchronisation.
  if (rec->frameStatus != SP_STATUS_OK || rec->pFrame == nullptr || rec->frameLength != kPacketSize) return;
  ProcessPacket(rec->pFrame, rec);
}

bool CTSStream::IsPmtPid(u16 pid) const {
  for (const ProgramEntry& e : pmtPidList_) {
    if (e.pid == pid) return true;
  }
  return false;
}

CTSStream::Kind CTSStream::KindOf(u16 pid) {
  const u16 listed = pidStreamTypes_[pid & (kPidCount - 1)];
  if (listed == 0) return kKindNone;
  const u8 streamType = static_cast<u8>(listed - 1);
  switch (streamType) {
    case kTypeMPEG4:
      videoCodec_ = kCodecMPEG4;
      return kKindVideo;
    case kTypeH264:
      videoCodec_ = kCodecH264;
      return kKindVideo;
    case kTypeMPEG1Audio:
    case kTypeMPEG2Audio:
      audioCodec_ = kAudioCodecMPEG;
      return kKindAudio;
    case kTypeAAC:
      audioCodec_ = kAudioCodecAAC;
      return kKindAudio;
    default:
      return streamType >= kTypePrivateFirst ? kKindAudio : kKindNone;
  }
}

// ISO/IEC 13818-1 2.4.3.2 and 2.4.3.4: header, adaptation field, payload.
void CTSStream::ProcessPacket(const u8* p, SP_FRAME_INFO* rec) {
  ByteReader packet(p, kPacketSize);
  u8 sync = 0;
  u16 flagsAndPid = 0;
  u8 control = 0;
  if (!packet.U8(&sync) || !packet.Be16(&flagsAndPid) || !packet.U8(&control)) return;
  const u16 pid = Low13(flagsAndPid);
  const bool payloadStart = (flagsAndPid & 0x4000) != 0;
  const u8 adaptationControl = control >> 4 & 0x03;

  if (pid == kPidPat || IsPmtPid(pid)) {
    ReadSection(packet, pid, payloadStart, adaptationControl);
    return;
  }
  if (adaptationControl == kAdaptationAndPayload) {
    u8 adaptationLength = 0;
    if (!packet.U8(&adaptationLength) || adaptationLength > kMaxAdaptationLength ||
        !packet.Skip(adaptationLength)) {
      return;  // no payload left
    }
  } else if (adaptationControl != kPayloadOnly) {
    return;
  }
  const u8* payload = packet.Here();
  const u32 payloadLength = static_cast<u32>(packet.Remaining());
  if (payloadLength == 0) return;

  const Kind kind = KindOf(pid);
  // Time stamps are read only where a PES header starts, on the video PIDs: the bytes of
  // other packets are elementary-stream data, and audio stamps do not step by frames.
  if (payloadStart && kind == kKindVideo) ptsRate_ = RateFromPts(payload, payloadLength, &lastPts_);

  const u8* es = payload;
  u32 esLength = payloadLength;
  if (payloadStart) {
    ByteReader pes(payload, payloadLength);
    u8 headerDataLength = 0;
    const u32 header = pes.Skip(kPesFixedHeader - 1) && pes.U8(&headerDataLength)
                           ? kPesFixedHeader + headerDataLength
                           : payloadLength + 1;
    esLength = header > payloadLength ? 0 : payloadLength - header;
    es = payload + (payloadLength - esLength);
  }
  if (kind == kKindNone) return;
  rec->frameType = static_cast<u32>(kind);
  Collect(es, esLength, payloadStart, rec);
}

void CTSStream::Collect(const u8* es, u32 n, bool payloadStart, SP_FRAME_INFO* rec) {
  if (payloadStart) {
    const s32 kind = static_cast<s32>(rec->frameType);  // delivering the last frame rewrites rec
    const u32 length = collector_.Length() - frameStart_;
    if (length != 0) {
      rec->pFrame = rec->pPayload = const_cast<u8*>(collector_.Data()) + frameStart_;
      rec->frameLength = rec->payloadLength = length;
      frameStart_ = collector_.Length();
      DeliverCollected(rec);
    }
    dropping_ = false;
    currentKind_ = kind;
  }
  // Bytes before the first PES start belong to a frame whose beginning is missing.
  if (dropping_ || n == 0 || currentKind_ == kKindNone) return;
  // Append never grows the collector here: StartBlock made room for the whole block.
  if (n > maxFrameBytes_ - (collector_.Length() - frameStart_) || collector_.Append(es, n) != SP_OK) {
    // The frame passed the size limit: it is dropped with a notice, and so are its
    // remaining packets up to the next PES start.
    SP_FRAME_INFO notice;
    std::memset(&notice, 0, sizeof notice);
    notice.frameType = static_cast<u32>(currentKind_);
    notice.streamType = kStreamType;
    notice.frameStatus = SP_STATUS_FRAMES_LOST;
    if (currentKind_ == kKindVideo) notice.frameSeq = videoSeq_++;
    if (currentKind_ == kKindAudio) notice.frameSeq = audioSeq_++;
    collector_.Truncate(frameStart_);
    dropping_ = true;
    CStreamParseBase::DeliverFrame(&notice);
  }
}

// rec holds the packet's fields and the collected frame's bytes.
void CTSStream::DeliverCollected(SP_FRAME_INFO* rec) {
  const s32 length = static_cast<s32>(rec->frameLength);
  if (currentKind_ == kKindAudio) {
    rec->frameType = kKindAudio;
    rec->frameSeq = audioSeq_++;
    rec->channels = kChannels;
    rec->bitsPerSample = kBitsPerSample;
    rec->sampleRate = kAudioRate;
    rec->encodeType = static_cast<u32>(audioCodec_);
  } else if (currentKind_ == kKindVideo) {
    rec->frameType = kKindVideo;
    rec->frameSeq = videoSeq_++;
    rec->scanMode = kScanMode;
    // The parser is made for the first video frame whose codec is known, and kept.
    if (!esParser_ && (videoCodec_ == kCodecH264 || videoCodec_ == kCodecMPEG4)) {
      esParser_.reset(CreateVideoESParser(videoCodec_));
    }
    if (esParser_) {
      rec->frameSubType = static_cast<u32>(esParser_->GetFrameType(rec->pFrame, length));
      // The key-frame rule replaces the size and rate of every other picture, so only
      // key frames are described by the elementary-stream parser.
      if (IsKeyFrame(*rec)) esParser_->GetStreamInfo(rec->pFrame, length, rec);
      rec->encodeType = esParser_->GetEncodeType();
      if (ptsRate_ > 0) rec->frameRate = static_cast<u32>(ptsRate_);
      if (rec->frameRate == 0) rec->frameRate = kDefaultFrameRate;
      ApplyKeyFrameRule(rec, &keyFrameInfo_);
    }
  }
  rec->streamType = kStreamType;
  CStreamParseBase::DeliverFrame(rec);
}

// The section starts behind the adaptation field and the pointer_field; both offsets
// are bounded by the packet, and the section is read from this packet alone.
void CTSStream::ReadSection(ByteReader packet, u16 pid, bool payloadStart, u8 adaptationControl) {
  if (adaptationControl == kAdaptationAndPayload) {
    u8 adaptationLength = 0;
    if (!packet.U8(&adaptationLength) || !packet.Skip(adaptationLength)) return;
  }
  if (payloadStart) {
    u8 pointerField = 0;
    if (!packet.U8(&pointerField) || !packet.Skip(pointerField)) return;
  }
  ByteReader section;
  if (!packet.Sub(packet.Remaining(), &section)) return;
  if (pid == kPidPat) {
    ReadPat(section);
  } else {
    ReadPmt(section);
  }
}

void CTSStream::ReadPat(ByteReader section) {
  pmtPidList_.clear();
  u8 tableId = 0;
  u16 sectionLength = 0;
  if (!section.U8(&tableId) || !section.Be16(&sectionLength)) return;
  // transport_stream_id, version and current_next, section_number, last_section_number
  if (!section.Skip(5)) return;
  const s32 count = (static_cast<s32>(Low12(sectionLength)) - 9) / 4;
  for (s32 i = 0; i < count; ++i) {
    u16 programNumber = 0;
    u16 pid = 0;
    if (!section.Be16(&programNumber) || !section.Be16(&pid)) return;
    pmtPidList_.push_back(ProgramEntry{programNumber, Low13(pid)});
  }
}

void CTSStream::ReadPmt(ByteReader section) {
  u8 tableId = 0;
  if (!section.U8(&tableId) || tableId != kTableIdPmt) return;
  pidStreamTypes_.fill(0);
  u16 sectionLength = 0;
  u16 programInfoLength = 0;
  // program_number, version, section_number, last_section_number, PCR_PID
  if (!section.Be16(&sectionLength) || !section.Skip(7) || !section.Be16(&programInfoLength)) return;
  if (!section.Skip(Low12(programInfoLength))) return;
  const s32 entryBytes = static_cast<s32>(Low12(sectionLength)) - Low12(programInfoLength) - 13;
  ByteReader entries;
  if (entryBytes <= 0) return;
  const size_t within = static_cast<size_t>(entryBytes) < section.Remaining()
                            ? static_cast<size_t>(entryBytes)
                            : section.Remaining();
  if (!section.Sub(within, &entries)) return;
  while (entries.Remaining() != 0) {
    u8 streamType = 0;
    u16 pid = 0;
    u16 esInfoLength = 0;
    if (!entries.U8(&streamType) || !entries.Be16(&pid) || !entries.Be16(&esInfoLength)) return;
    u16& listed = pidStreamTypes_[Low13(pid)];
    if (listed == 0) listed = static_cast<u16>(streamType + 1);  // the first entry for a PID wins
    if (!entries.Skip(Low12(esInfoLength))) return;
  }
}

IStreamAnalzyer* CreateTSStream(u32 /*param*/) { return new (std::nothrow) CTSStream(); }
