/*
 * Decodes the variable head of a data packet, moving one shared reader forward field by field.
 * ReadErrorCorrection has to run first, because it either consumes the leading bytes or leaves the
 * first one for ReadPayloadParsingInfo. ReadVarField decodes the fields whose width is chosen by
 * two flag bits.
 */
#include "streamparser/asf/asf_packet_fields.h"

namespace {

constexpr u8 kErrorCorrectionPresent = 0x80;
constexpr u8 kErrorCorrectionLengthType = 0x60;
constexpr u8 kErrorCorrectionDataLength = 0x0F;
constexpr u8 kMultiplePayloads = 0x01;
constexpr u32 kSendTimeBytes = 4;
constexpr u32 kDurationBytes = 2;
// Both flag bytes, Send Time and Duration.
constexpr u32 kFixedParsingInfoBytes = 2 + kSendTimeBytes + kDurationBytes;

}  // namespace

// Only the low two bits of type count. On failure *value keeps what it held.
bool ReadVarField(ByteReader* packet, u32 type, u32* value) {
  switch (type & 3) {
    case 1: {
      u8 v = 0;
      if (!packet->U8(&v)) return false;
      *value = v;
      return true;
    }
    case 2: {
      u16 v = 0;
      if (!packet->Le16(&v)) return false;
      *value = v;
      return true;
    }
    case 3:
      return packet->Le32(value);
    default:
      *value = 0;
      return true;
  }
}

// ASF specification 5.2.1: Error Correction Flags, then the error correction data.
s32 ReadErrorCorrection(ByteReader* packet) {
  u8 flags = 0;
  if (!packet->HasBytes(1)) return -1;
  // Looked at without moving the reader, so a byte with a clear top bit can still be read as
  // Length Type Flags.
  const u8 first = *packet->Here();
  if ((first & kErrorCorrectionPresent) == 0) return 0;  // the byte opens the parsing information
  if (!packet->U8(&flags)) return -1;
  if ((flags & kErrorCorrectionLengthType) != 0) return 1;
  const u32 n = flags & kErrorCorrectionDataLength;
  if (n == 0) return 1;
  if (!packet->Skip(n)) return -1;
  // The flags byte counts too: 0x82 gives n = 2 and returns 3.
  return static_cast<s32>(n + 1);
}

// ASF specification 5.2.2: Payload Parsing Information.
bool ReadPayloadParsingInfo(ByteReader* packet, AsfPacketInfo* info, u8* propertyFlags) {
  u8 lengthTypes = 0;
  u32 packetLength = 0;
  u32 sequence = 0;
  u32 padding = 0;
  // The fields must be read in this order, which differs from the order of their type bits. info
  // is filled only after every read has succeeded.
  if (!packet->U8(&lengthTypes) ||                                   // Length Type Flags
      !packet->U8(propertyFlags) ||                                  // Property Flags
      !ReadVarField(packet, lengthTypes >> 5 & 3, &packetLength) ||  // Packet Length
      !ReadVarField(packet, lengthTypes >> 1 & 3, &sequence) ||      // Sequence
      !ReadVarField(packet, lengthTypes >> 3 & 3, &padding) ||       // Padding Length
      !packet->Skip(kSendTimeBytes) ||                               // Send Time
      !packet->Skip(kDurationBytes)) {                               // Duration
    return false;
  }
  info->multiplePayloads = (lengthTypes & kMultiplePayloads) != 0;
  info->paddingLength = padding;
  // With length type flags 0x08 only the padding field is present, in one byte, so this is 8 + 1 =
  // 9.
  info->parsingInfoLength = kFixedParsingInfoBytes + asf::VarFieldBytes(lengthTypes >> 5 & 3) +
                            asf::VarFieldBytes(lengthTypes >> 1 & 3) +
                            asf::VarFieldBytes(lengthTypes >> 3 & 3);
  return true;
}
