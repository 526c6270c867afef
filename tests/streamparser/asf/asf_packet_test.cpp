// One data packet parsed from its bytes: error correction data, the Payload
// Parsing Information's length types, the single-payload length arithmetic,
// multiple payloads, compressed payloads, padding, and damage that must drop the
// rest of the packet without reading past it.
#include <gtest/gtest.h>

#include <vector>

#include "streamparser/asf/asf_data_object.h"
#include "streamparser/asf/asf_packet_fields.h"
#include "tests/support/asf_writer.h"

namespace jqtest {
namespace {

constexpr u64 kAt = 1000;  // file offset the packets are placed at

AsfPayloadSpec Payload(u8 stream, u32 object, size_t bytes, u8 fill) {
  AsfPayloadSpec p;
  p.stream = stream;
  p.object = object;
  p.data.assign(bytes, fill);
  return p;
}

AsfPacketRead Parse(const std::vector<u8>& bytes, u32 packetSize, std::vector<AsfPayload>* out) {
  return AsfDataReader::ParsePacket(ByteReader(bytes.data(), bytes.size()), kAt, packetSize, out);
}

// The worked example: 0x82 and two bytes of error correction data, Length Type Flags
// 0x08, padding 100, Property Flags 0x5D, 8 bytes of replicated data.
TEST(AsfPacket, SinglePayloadLengthIsWhatThePacketSizeLeaves) {
  AsfPacketSpec spec;
  spec.multiple = false;
  spec.paddingType = 1;
  spec.padding = 100;
  spec.payloads = {Payload(3, 7, 3073, 0xAB)};
  const std::vector<u8> bytes = BuildAsfPacket(spec, 3200);
  ASSERT_EQ(bytes.size(), 3200u);
  EXPECT_EQ(bytes[0], 0x82);
  EXPECT_EQ(bytes[3], 0x08);
  EXPECT_EQ(bytes[4], 0x5D);

  ByteReader r(bytes.data(), bytes.size());
  EXPECT_EQ(ReadErrorCorrection(&r), 3);
  AsfPacketInfo info;
  u8 flags = 0;
  ASSERT_TRUE(ReadPayloadParsingInfo(&r, &info, &flags));
  EXPECT_EQ(info.parsingInfoLength, 9u);
  EXPECT_EQ(info.paddingLength, 100u);
  EXPECT_FALSE(info.multiplePayloads);
  EXPECT_EQ(flags, 0x5D);

  std::vector<AsfPayload> out;
  const AsfPacketRead read = Parse(bytes, 3200, &out);
  EXPECT_EQ(read.end, AsfPayloadsEnd::kComplete);
  EXPECT_EQ(read.next, kAt + 3200);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].payloadLength, 3073u);  // 3200 - 9 - 100 - 3 - 8 - 7
  EXPECT_EQ(out[0].filePosition, kAt + 3 + 9 + 7 + 8);
  EXPECT_EQ(out[0].streamNumber, 3u);
  EXPECT_EQ(out[0].mediaObjectNumber, 7u);
  EXPECT_EQ(out[0].replicatedDataLength, 8u);
}

TEST(AsfPacket, ErrorCorrectionFlagsByte) {
  struct Case {
    std::vector<u8> bytes;
    s32 consumed;
    size_t pos;  // where the reader stands after it
  };
  const Case cases[] = {
      {{0x82, 0xEE, 0xEE, 0x08}, 3, 3},  // two bytes of data follow the flags
      {{0x08, 0x5D}, 0, 0},              // no flag: the byte is the Length Type Flags
      {{0xA2, 0xEE, 0xEE}, 1, 1},        // a length type other than 0: only the flags byte
      {{0x80, 0x08}, 1, 1},              // length 0: only the flags byte
      {{0x85, 0xEE}, -1, 1},             // five bytes promised, one there
      {{}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first byte " << (c.bytes.empty() ? -1 : c.bytes[0]));
    ByteReader r(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(ReadErrorCorrection(&r), c.consumed);
    EXPECT_EQ(r.Pos(), c.pos);
  }
}

TEST(AsfPacket, VarFieldsOfEveryLengthType) {
  const u8 bytes[] = {0x12, 0x34, 0x56, 0x78};
  const u32 want[] = {0, 0x12, 0x3412, 0x78563412};
  for (u32 type = 0; type < 4; ++type) {
    ByteReader r(bytes, sizeof bytes);
    u32 v = 99;
    ASSERT_TRUE(ReadVarField(&r, type, &v));
    EXPECT_EQ(v, want[type]);
    EXPECT_EQ(r.Pos(), asf::VarFieldBytes(type));
  }
  ByteReader shortOne(bytes, 1);
  u32 v = 0;
  EXPECT_FALSE(ReadVarField(&shortOne, 3, &v));
}

// A padding length of 200 in a one-byte field: the next packet starts 200 bytes behind
// the payloads.
TEST(AsfPacket, PaddingMovesToTheNextPacket) {
  AsfPacketSpec spec;
  spec.paddingType = 1;
  spec.padding = 200;
  spec.payloads = {Payload(1, 0, 50, 1)};
  const std::vector<u8> bytes = BuildAsfPacket(spec, 0);
  std::vector<AsfPayload> out;
  const AsfPacketRead read = Parse(bytes, 3200, &out);
  EXPECT_EQ(read.end, AsfPayloadsEnd::kComplete);
  EXPECT_EQ(read.next, kAt + bytes.size());
  EXPECT_EQ(bytes.size() - 200, out[0].filePosition - kAt + 50);
}

// Payload Flags 0x83: three payloads, each with a two-byte length.
TEST(AsfPacket, MultiplePayloadsWithTwoByteLengths) {
  AsfPacketSpec spec;
  spec.payloads = {Payload(1, 4, 100, 1), Payload(2, 9, 7, 2), Payload(1, 5, 300, 3)};
  const std::vector<u8> bytes = BuildAsfPacket(spec, 3200);
  const size_t flagsAt = 3 + 10;  // error correction, parsing information with a 2-byte padding length
  EXPECT_EQ(bytes[flagsAt], 0x83);
  std::vector<AsfPayload> out;
  const AsfPacketRead read = Parse(bytes, 3200, &out);
  EXPECT_EQ(read.end, AsfPayloadsEnd::kComplete);
  EXPECT_EQ(read.next, kAt + 3200);
  ASSERT_EQ(out.size(), 3u);
  const u32 lengths[] = {100, 7, 300};
  const u32 objects[] = {4, 9, 5};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].payloadLength, lengths[i]);
    EXPECT_EQ(out[i].mediaObjectNumber, objects[i]);
    EXPECT_EQ(bytes[out[i].filePosition - kAt], i + 1);
  }
}

// Payloads that cannot be walked: what came before stays; the next packet is the fixed
// packet size on, never inside this one.
TEST(AsfPacket, CompressedOrDamagedPayloadsDropTheRestOfThePacket) {
  struct Case {
    const char* what;
    AsfPayloadsEnd end;
    size_t kept;
    void (*damage)(AsfPacketSpec*);
  };
  const Case cases[] = {
      {"a compressed payload ends the list", AsfPayloadsEnd::kCompressed, 1,
       [](AsfPacketSpec* s) { s->payloads[1].compressed = true; }},
      {"a length past the packet", AsfPayloadsEnd::kDamaged, 1,
       [](AsfPacketSpec* s) {
         s->payloadLengthType = 3;
         s->payloads[1].lengthField = 0x80000000;
       }},
      {"more payloads counted than written", AsfPayloadsEnd::kDamaged, 3,
       [](AsfPacketSpec* s) {
         s->payloadCount = 60;
         s->padding = 0;
       }},
      {"replicated data past the packet", AsfPayloadsEnd::kDamaged, 2,
       [](AsfPacketSpec* s) {
         s->payloads[0].data.assign(2900, 1);
         s->payloads[2].replicated.assign(255, 0);
       }},
      {"padding past the packet", AsfPayloadsEnd::kDamaged, 3, [](AsfPacketSpec* s) { s->padding = 60000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AsfPacketSpec spec;
    spec.payloads = {Payload(1, 4, 100, 1), Payload(2, 9, 7, 2), Payload(1, 5, 300, 3)};
    c.damage(&spec);
    std::vector<u8> bytes = BuildAsfPacket(spec, 3200);
    bytes.resize(std::min<size_t>(bytes.size(), 3200));  // the reader never sees past the packet
    std::vector<AsfPayload> out;
    const AsfPacketRead read = Parse(bytes, 3200, &out);
    EXPECT_EQ(read.end, c.end);
    EXPECT_EQ(out.size(), c.kept);
    EXPECT_EQ(read.next, kAt + 3200);
    for (const AsfPayload& p : out) EXPECT_LE(p.filePosition - kAt + p.payloadLength, bytes.size());
  }
}

TEST(AsfPacket, ZeroLengthPayloadsAreNotRecorded) {
  AsfPacketSpec spec;
  spec.payloads = {Payload(1, 4, 0, 0), Payload(2, 9, 7, 2)};
  std::vector<AsfPayload> out;
  EXPECT_EQ(Parse(BuildAsfPacket(spec, 3200), 3200, &out).end, AsfPayloadsEnd::kComplete);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].streamNumber, 2u);
}

// A packet size smaller than the packet's own fields gives a negative single-payload
// length; a packet size of 0 still moves on.
TEST(AsfPacket, PacketSizesThatCannotHoldThePayload) {
  AsfPacketSpec spec;
  spec.multiple = false;
  spec.payloads = {Payload(1, 0, 10, 1)};
  const std::vector<u8> bytes = BuildAsfPacket(spec, 0);
  for (u32 size : {0u, 5u, 20u}) {
    SCOPED_TRACE(size);
    std::vector<AsfPayload> out;
    const AsfPacketRead read = Parse(bytes, size, &out);
    EXPECT_EQ(read.end, AsfPayloadsEnd::kDamaged);
    EXPECT_TRUE(out.empty());
    EXPECT_GT(read.next, kAt);
  }
}

}  // namespace
}  // namespace jqtest
