/*
 * Checks Crc32 and Crc32Tables against fixed check values and a slow bitwise reference, then
 * checks that a checksum carried across a split equals the one-pass result.
 */
#include "streamparser/core/crc32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Bit-at-a-time reference: reflected polynomial 0xEDB88320, init and final complement.
u32 BitwiseCrc32(const u8* p, size_t n) {
  u32 c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The bit shifted out decides whether the polynomial is folded in: 1 becomes 0xEDB88320, 2
    // becomes 1.
    for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

std::vector<u8> Noise(size_t n) {
  std::vector<u8> v(n);
  // A fixed seed gives the same bytes each run, so a failing offset and length can be reproduced.
  u32 x = 12345;
  for (u8& b : v) {
    x = x * 1103515245u + 12345u;
    // Takes bits 23 to 30, since the low bits of such a generator repeat after short periods.
    b = static_cast<u8>(x >> 23);
  }
  return v;
}

TEST(Crc32, KnownValues) {
  const std::string check = "123456789";
  const auto* p = reinterpret_cast<const u8*>(check.data());
  EXPECT_EQ(Crc32(p, check.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32Tables(p, check.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32(p, 0), 0u);
  // A null pointer yields 0 even with a nonzero length.
  EXPECT_EQ(Crc32(nullptr, 10), 0u);
  const std::vector<u8> zeros(32, 0);
  EXPECT_EQ(Crc32(zeros.data(), zeros.size()), 0x190A55ADu);
  const std::vector<u8> ones(32, 0xFF);
  EXPECT_EQ(Crc32(ones.data(), ones.size()), 0xFF6CAB0Bu);
}

// Every length up to a few folding blocks, at every alignment, through both paths.
TEST(Crc32, MatchesBitwiseReferenceAtAllLengthsAndAlignments) {
  const std::vector<u8> buf = Noise(1200);
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t n = 0; n + offset <= 600; ++n) {
      const u32 want = BitwiseCrc32(buf.data() + offset, n);
      ASSERT_EQ(Crc32(buf.data() + offset, n), want) << "offset " << offset << " length " << n;
      ASSERT_EQ(Crc32Tables(buf.data() + offset, n), want) << "offset " << offset << " length " << n;
    }
  }
  // 3 + 1197 ends exactly at the buffer's last byte.
  EXPECT_EQ(Crc32(buf.data() + 3, 1197), BitwiseCrc32(buf.data() + 3, 1197));
}

TEST(Crc32, ContinuesAcrossSplits) {
  const std::vector<u8> buf = Noise(5000);
  const u32 whole = Crc32(buf.data(), buf.size());
  for (size_t split : {0, 1, 15, 16, 127, 128, 129, 1000, 4999, 5000}) {
    // Split 0 passes on 0, which must act as a fresh start; split 5000 leaves no bytes, so the
    // carried value must return unchanged.
    const u32 first = Crc32(buf.data(), split);
    EXPECT_EQ(Crc32(buf.data() + split, buf.size() - split, first), whole) << split;
    EXPECT_EQ(Crc32Tables(buf.data() + split, buf.size() - split, Crc32Tables(buf.data(), split)), whole);
  }
}

}  // namespace
