// The fields at the start of an ASF data packet (ASF specification 5.2: error
// correction data and the Payload Parsing Information), read from a reader
// limited to the packet's bytes.
#pragma once

#include "base/jq_types.h"
#include "streamparser/asf/asf_payload.h"
#include "streamparser/core/byte_reader.h"

namespace asf {

// Bytes of a field of length type 0-3: 0, 1, 2 or 4.
constexpr u32 VarFieldBytes(u32 type) { return type == 3 ? 4 : type; }

}  // namespace asf

// A field of length type 0-3 (0 reads nothing and gives 0); false when the packet ends first.
[[nodiscard]] bool ReadVarField(ByteReader* packet, u32 type, u32* value);

// The error correction data at the start of a packet: the bytes consumed, flags byte
// included (0 when the first byte is not an error correction flags byte: it is left
// to the Payload Parsing Information). A length type other than 0, or a length of 0,
// consumes only the flags byte. -1 when the packet ends first.
s32 ReadErrorCorrection(ByteReader* packet);

// The Payload Parsing Information: Length Type Flags, Property Flags (returned in
// *propertyFlags), Packet Length, Sequence, Padding Length, Send Time, Duration.
// False when the packet ends first.
[[nodiscard]] bool ReadPayloadParsingInfo(ByteReader* packet, AsfPacketInfo* info, u8* propertyFlags);
