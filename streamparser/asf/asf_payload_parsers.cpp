/*
 * Turns the payload part of a packet into AsfPayload records that hold file positions, not the
 * data itself. Both layouts read a header with ReadPayloadHeader, stop at a compressed payload,
 * skip the replicated data and hand the data length to TakeData. They differ in that length: the
 * single layout computes it by subtraction, the multiple layout reads it per payload.
 */
#include "streamparser/asf/asf_payload_parsers.h"

#include "streamparser/asf/asf_packet_fields.h"

namespace {

constexpr u8 kStreamNumberMask = 0x7F;
constexpr u32 kCompressedPayload = 1;  // a replicated data length of 1 marks compressed payloads
constexpr u8 kPayloadCountMask = 0x3F;

// Each field has a two-bit length type. Flags 0x5D give type 1 for the object number, 3 for the
// offset and 1 for the replicated data length.
u32 MediaObjectNumberType(u8 flags) { return flags >> 4 & 3; }
u32 OffsetIntoMediaObjectType(u8 flags) { return flags >> 2 & 3; }
u32 ReplicatedDataLengthType(u8 flags) { return flags & 3; }

}  // namespace

// ASF specification 5.2.3.1: Stream Number, Media Object Number, Offset Into Media
// Object, Replicated Data Length. The stream number is always one byte.
bool CDataPacketsParserBase::ReadPayloadHeader(ByteReader* packet, u8 flags, AsfPayload* p) {
  u8 stream = 0;
  if (!packet->U8(&stream) ||                                                        // Stream Number
      !ReadVarField(packet, MediaObjectNumberType(flags), &p->mediaObjectNumber) ||  // Media Object Number
      !ReadVarField(packet, OffsetIntoMediaObjectType(flags), &p->offsetIntoMediaObject) ||  // Offset
      !ReadVarField(packet, ReplicatedDataLengthType(flags),
                    &p->replicatedDataLength)) {  // Replicated Data Length
    return false;
  }
  p->streamNumber = stream & kStreamNumberMask;
  p->keyFrame = stream >> 7;
  return true;
}

// Has to count the same fields as ReadPayloadHeader, since the single-payload length is derived
// from it. Flags 0x5D give 1 + 1 + 4 + 1 = 7.
u32 CDataPacketsParserBase::PayloadHeaderBytes(u8 flags) {
  return 1 + asf::VarFieldBytes(MediaObjectNumberType(flags)) +
         asf::VarFieldBytes(OffsetIntoMediaObjectType(flags)) +
         asf::VarFieldBytes(ReplicatedDataLengthType(flags));
}

AsfPayloadsEnd CDataPacketsParserBase::TakeData(std::vector<AsfPayload>* out, ByteReader* packet,
                                                u64 packetStart, u64 length, AsfPayload p) {
  // Checked before anything is recorded, so a payload that does not fit leaves out unchanged.
  if (length > packet->Remaining()) return AsfPayloadsEnd::kDamaged;
  // Taken before the skip, while the reader stands on the first data byte. Pos() must count from
  // the packet's first byte for the sum to be a file offset.
  p.filePosition = packetStart + packet->Pos();
  p.payloadLength = static_cast<u32>(length);
  if (!packet->Skip(static_cast<size_t>(length))) return AsfPayloadsEnd::kDamaged;
  if (length != 0) out->push_back(p);
  return AsfPayloadsEnd::kComplete;
}

// ASF specification 5.2.3.2: single payload.
AsfPayloadsEnd CSinglePayloadParser::ParsePayloads(std::vector<AsfPayload>* out, ByteReader* packet,
                                                   u64 packetStart, const AsfPacketInfo& info, u8 flags) {
  AsfPayload p;
  if (!ReadPayloadHeader(packet, flags, &p)) return AsfPayloadsEnd::kDamaged;
  // Tested before the skip, because here the 1 is a marker and not a byte count.
  if (p.replicatedDataLength == kCompressedPayload) return AsfPayloadsEnd::kCompressed;
  if (!packet->Skip(p.replicatedDataLength)) return AsfPayloadsEnd::kDamaged;  // Replicated Data
  // What the fixed packet size leaves for the data, in 64 bits: a negative length is damage.
  const s64 length = static_cast<s64>(packetSize_) - info.parsingInfoLength - info.paddingLength -
                     errorCorrectionLength_ - p.replicatedDataLength - PayloadHeaderBytes(flags);
  if (length < 0) return AsfPayloadsEnd::kDamaged;
  return TakeData(out, packet, packetStart, static_cast<u64>(length), p);
}

// ASF specification 5.2.3.3: multiple payloads.
AsfPayloadsEnd CMultiPayloadParser::ParsePayloads(std::vector<AsfPayload>* out, ByteReader* packet,
                                                  u64 packetStart, const AsfPacketInfo& /*info*/, u8 flags) {
  u8 payloadFlags = 0;
  if (!packet->U8(&payloadFlags)) return AsfPayloadsEnd::kDamaged;  // Payload Flags
  // Payload Flags 0x83 mean three payloads with 16-bit lengths. A count of 0 completes with
  // nothing recorded.
  const u32 count = payloadFlags & kPayloadCountMask;
  const u32 lengthType = payloadFlags >> 6;
  for (u32 i = 0; i < count; ++i) {
    // A fresh record each round, so no value carries over from the previous payload.
    AsfPayload p;
    if (!ReadPayloadHeader(packet, flags, &p)) return AsfPayloadsEnd::kDamaged;
    if (p.replicatedDataLength == kCompressedPayload) return AsfPayloadsEnd::kCompressed;
    u32 length = 0;
    if (!packet->Skip(p.replicatedDataLength) ||       // Replicated Data
        !ReadVarField(packet, lengthType, &length)) {  // Payload Length
      return AsfPayloadsEnd::kDamaged;
    }
    const AsfPayloadsEnd end = TakeData(out, packet, packetStart, length, p);
    // Payloads already appended stay in out when a later one stops the loop.
    if (end != AsfPayloadsEnd::kComplete) return end;
  }
  return AsfPayloadsEnd::kComplete;
}
