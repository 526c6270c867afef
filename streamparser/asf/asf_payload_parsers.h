// The two payload layouts of an ASF data packet (ASF specification 5.2.3): one
// payload filling the packet, or a count of payloads each with its own length.
// Both read from a reader limited to the packet, so a payload that would end
// past its packet is never recorded.
#pragma once

#include <vector>

#include "base/jq_types.h"
#include "streamparser/asf/asf_payload.h"
#include "streamparser/core/byte_reader.h"

// How the payloads of a packet ended.
enum class AsfPayloadsEnd {
  kComplete,    // every payload was read; the padding follows
  kCompressed,  // a compressed payload (replicated data length 1): the rest of the packet is not read
  kDamaged,     // a field or a payload would end past the packet: the rest of the packet is dropped
};

class CDataPacketsParserBase {
 public:
  virtual ~CDataPacketsParserBase() = default;
  // Appends the packet's payloads to out in packet order; packet stands after the
  // Payload Parsing Information and packetStart is the file offset of its first byte.
  // Zero-length payloads are not recorded.
  virtual AsfPayloadsEnd ParsePayloads(std::vector<AsfPayload>* out, ByteReader* packet, u64 packetStart,
                                       const AsfPacketInfo& info, u8 propertyFlags) = 0;

 protected:
  // The stream number byte and the three fields of the Property Flags' length types;
  // false when the packet ends first.
  [[nodiscard]] static bool ReadPayloadHeader(ByteReader* packet, u8 propertyFlags, AsfPayload* p);
  // Bytes of the payload header that ReadPayloadHeader reads.
  static u32 PayloadHeaderBytes(u8 propertyFlags);
  // Records p with length bytes of data at the reader's position and moves past them;
  // kDamaged when the packet does not hold them.
  static AsfPayloadsEnd TakeData(std::vector<AsfPayload>* out, ByteReader* packet, u64 packetStart,
                                 u64 length, AsfPayload p);
};

// A packet with one payload: its length is what the fixed packet size leaves.
class CSinglePayloadParser : public CDataPacketsParserBase {
 public:
  // packetSize: the Minimum Data Packet Size of the File Properties Object;
  // errorCorrectionLength: bytes of error correction data at the packet's start, flags included.
  CSinglePayloadParser(u32 packetSize, u32 errorCorrectionLength)
      : packetSize_(packetSize), errorCorrectionLength_(errorCorrectionLength) {}
  AsfPayloadsEnd ParsePayloads(std::vector<AsfPayload>* out, ByteReader* packet, u64 packetStart,
                               const AsfPacketInfo& info, u8 propertyFlags) override;

 private:
  u32 packetSize_;
  u32 errorCorrectionLength_;
};

// A packet with a Payload Flags byte (count and payload length type) and that many payloads.
class CMultiPayloadParser : public CDataPacketsParserBase {
 public:
  AsfPayloadsEnd ParsePayloads(std::vector<AsfPayload>* out, ByteReader* packet, u64 packetStart,
                               const AsfPacketInfo& info, u8 propertyFlags) override;
};
