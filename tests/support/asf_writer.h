// ASF fixture writer: a Header Object (File Properties, a video and an audio
// Stream Properties Object), a Data Object and its packets, each packet built
// from field values: error correction data, single or multiple payloads with
// their length types, replicated data, compressed payloads and padding. The
// layout it returns says where every packet and payload went, so a test can
// damage one field or cut the file.
//
// Layout written (little-endian):
//   0 Header Object: GUID | size (8) | object count (4) | 01 02
//     File Properties Object (104 bytes) | Stream Properties Objects
//   Data Object: GUID | size (8) | File ID (16) | Total Data Packets (8) | 01 01 | packets
#pragma once

#include <optional>
#include <vector>

#include "base/jq_types.h"

namespace jqtest {

struct AsfPayloadSpec {
  u8 stream = 1;
  bool key = false;
  u32 object = 0;  // Media Object Number
  u32 offset = 0;  // Offset Into Media Object
  // Replicated data (by default the media object's size and a presentation time); with
  // compressed set the replicated data length is written as 1 and this is not written.
  std::vector<u8> replicated = std::vector<u8>(8, 0);
  bool compressed = false;
  std::vector<u8> data;
  std::optional<u32> lengthField;  // a Payload Length other than data.size() (multiple payloads)
};

struct AsfPacketSpec {
  std::vector<u8> errorCorrection = {0x82, 0, 0};  // flags byte and data; empty for none
  bool multiple = true;
  u8 paddingType = 2;              // length type of Padding Length
  u8 sequenceType = 0;             // length type of Sequence
  u8 packetLengthType = 0;         // length type of Packet Length
  u8 propertyFlags = 0x5D;         // object number 1 byte, offset 4 bytes, replicated data length 1 byte
  u8 payloadLengthType = 2;        // multiple payloads: length type of each Payload Length
  std::optional<u8> payloadCount;  // a count other than payloads.size()
  std::vector<AsfPayloadSpec> payloads;
  std::optional<u32> padding;  // padding other than what fills the packet to its size
};

struct AsfVideoSpec {
  u8 stream = 1;
  char compression[5] = "H264";
  u32 width = 176;
  u32 height = 144;
  std::vector<u8> codecData;  // Codec Specific Data after the bitmap info header
};

struct AsfAudioSpec {
  u8 stream = 2;
  u16 formatTag = 1;
  u16 channels = 1;
  u32 samplesPerSec = 8000;
  u16 blockAlign = 2;
  u16 bitsPerSample = 16;
};

struct AsfFileSpec {
  u32 packetSize = 3200;  // Minimum and Maximum Data Packet Size
  std::optional<AsfVideoSpec> video = AsfVideoSpec{};
  std::optional<AsfAudioSpec> audio = AsfAudioSpec{};
  std::vector<AsfPacketSpec> packets;
  bool dataObject = true;               // false: the Data Object's GUID is another one
  std::optional<u64> totalDataPackets;  // other than packets.size()
  std::optional<u64> headerObjectSize;  // other than its length
  std::optional<u64> dataObjectSize;    // other than its length
  std::vector<u8> afterData;            // bytes after the Data Object (an index object, say)
};

struct AsfFile {
  std::vector<u8> bytes;
  u64 filePropertiesAt = 0;
  u64 dataObjectAt = 0;
  std::vector<u64> packetOffsets;
  std::vector<std::vector<u64>> payloadOffsets;  // per packet, the data of every payload written
};

AsfFile BuildAsf(const AsfFileSpec& spec);

// The bytes of one packet as BuildAsf writes it (packetSize 0: no padding to fill it).
std::vector<u8> BuildAsfPacket(const AsfPacketSpec& spec, u32 packetSize);

struct AsfMediaObject {
  u8 stream = 1;
  bool key = false;
  std::vector<u8> data;
};

// Media objects packed in order into multiple-payload packets of packetSize bytes, each
// object split over as many packets as it needs; object numbers count per stream.
std::vector<AsfPacketSpec> AsfPackObjects(const std::vector<AsfMediaObject>& objects, u32 packetSize);

}  // namespace jqtest
