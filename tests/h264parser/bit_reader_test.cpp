// Fixed-width reads, Exp-Golomb codes and reads past the end of the RBSP.
#include <gtest/gtest.h>

#include <vector>

#include "h264parser/h264_bits.h"
#include "tests/h264parser/h264_test_writer.h"

namespace {

using h264::BitReader;
using h264test::BitWriter;

// Encodes values with BitWriter and expects BitReader to return them, then reads hand-made bytes
// for fixed widths and for the end of the data. A failed read still returns a value, so the tests
// check Failed() along with the result.
TEST(H264BitReader, UeRoundTripsOverTheWholeRange) {
  const u64 values[] = {0, 1, 2, 3, 6, 7, 8, 254, 255, 256, 511, 65535, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE};
  BitWriter w;
  w.U(3, 5);  // misalign every code
  for (u64 v : values) w.Ue(v);
  const std::vector<u8> bytes = w.Rbsp();
  BitReader r(bytes.data(), static_cast<s32>(bytes.size()));
  EXPECT_EQ(r.ReadBits(3), 5u);
  for (u64 v : values) EXPECT_EQ(r.ReadUe(), v);
  EXPECT_FALSE(r.Failed());
  EXPECT_TRUE(r.ReadFlag());  // stop bit
}

TEST(H264BitReader, SeMapsCodesToSignedValuesWithoutOverflow) {
  // A positive v is sent as code 2v - 1 and any other as -2v, so -0x7FFFFFFF becomes 0xFFFFFFFE,
  // the largest code ReadUe accepts.
  const s64 values[] = {0, 1, -1, 2, -2, 127, -128, 0x7FFFFFFF, -0x7FFFFFFF};
  BitWriter w;
  for (s64 v : values) w.Se(v);
  const std::vector<u8> bytes = w.Rbsp();
  BitReader r(bytes.data(), static_cast<s32>(bytes.size()));
  for (s64 v : values) EXPECT_EQ(r.ReadSe(), v);
  EXPECT_FALSE(r.Failed());
}

TEST(H264BitReader, FixedWidthReadsCrossBytesAt32Bits) {
  const std::vector<u8> bytes = {0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A};
  BitReader r(bytes.data(), static_cast<s32>(bytes.size()));
  EXPECT_EQ(r.ReadBits(4), 0xDu);
  // Starting at bit 4, these 32 bits touch five bytes: the low half of DE, then AD BE EF, then the
  // high half of 12.
  EXPECT_EQ(r.ReadBits(32), 0xEADBEEF1u);
  EXPECT_EQ(r.ReadBits(20), 0x23456u);
  EXPECT_EQ(r.ReadBits(0), 0u);
  // 4 + 32 + 20 bits are used; the zero-width read moves nothing, leaving 16 of 72.
  EXPECT_EQ(r.BitIndex(), 56u);
  EXPECT_EQ(r.BitsLeft(), 16u);
}

TEST(H264BitReader, ReadsPastTheEndAreZeroAndMarkTheReaderFailed) {
  const std::vector<u8> bytes = {0xFF};
  BitReader r(bytes.data(), 1);
  EXPECT_EQ(r.ReadBits(8), 0xFFu);
  EXPECT_FALSE(r.Failed());  // reading up to the last bit is fine
  EXPECT_EQ(r.ReadBits(32), 0u);
  EXPECT_TRUE(r.Failed());
  EXPECT_EQ(r.BitsLeft(), 0u);

  BitReader empty(nullptr, 0);
  EXPECT_EQ(empty.ReadUe(), 0xFFFFFFFFu);  // nothing but zeros: no code
  EXPECT_TRUE(empty.Failed());
}

TEST(H264BitReader, CodesWithMoreThan31LeadingZerosAreRefused) {
  BitWriter w;
  w.Ue(0xFFFFFFFFull);  // 32 leading zeros
  // A valid code follows, so the failure comes from the prefix length and not from running out of
  // data.
  w.Ue(5);
  const std::vector<u8> bytes = w.Rbsp();
  BitReader r(bytes.data(), static_cast<s32>(bytes.size()));
  EXPECT_EQ(r.ReadUe(), 0xFFFFFFFFu);
  EXPECT_TRUE(r.Failed());

  BitReader s(bytes.data(), static_cast<s32>(bytes.size()));
  EXPECT_EQ(s.ReadSe(), 0);
  EXPECT_TRUE(s.Failed());
}

}  // namespace
