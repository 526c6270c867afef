/*
 * Checks three readers of MPEG-4 header bytes on hand-made arrays, with no stream parser involved:
 * the frame rate after a video object layer code, the rate byte of user data, and the time of day
 * of a group-of-VOP header. Each reader writes into a record whose contents are known beforehand,
 * so a field left alone shows as clearly as one written. Input that is too short must leave the
 * record as it was.
 */
#include "streamparser/stream/mpeg4_header_rules.h"

#include <gtest/gtest.h>

#include <vector>

#include "streamparser/core/calendar.h"

namespace {

struct RateCase {
  const char* name;
  std::vector<u8> bytes;  // the bytes after the 0x00000120 code
  u32 rate;               // frameRate afterwards (starts at 99)
  // Starts false; of the rows below only the complete 0xCA one sets it.
  bool fixed;
};

TEST(Mpeg4HeaderRules, VideoObjectLayerRateRulesInOrder) {
  // Bytes count from p0. In "0x86 small" p4 is 0x64, and 100 >> 2 = 25; with p3 = 1 the value is
  // 64, above 30, so 25 is used. The 0xC8 08 80 row gives 12 * 2 | 1 = 25. In the quotient rows
  // the divisor's low bits are the top two of the last byte: 0xC0 gives 3, and 50 / 3 truncates to
  // 16.
  const RateCase cases[] = {
      // rule 1: resolution (0x0019 * 2 | 0) / increment (0x0000 * 4 | 1) = 50
      {"quotient", {0x00, 0xC8, 0x88, 0x00, 0x19, 0x00, 0x00, 0x40}, 50, false},
      {"quotient truncated", {0x00, 0xC8, 0x88, 0x00, 0x19, 0x00, 0x00, 0xC0}, 16, false},
      {"quotient divisor 0 keeps rate", {0x00, 0xC8, 0x88, 0x00, 0x19, 0x00, 0x00, 0x00}, 99, false},
      {"quotient cut short", {0x00, 0xC8, 0x88, 0x00, 0x19, 0x00, 0x00}, 99, false},
      {"first byte not 0 stops", {0x01, 0x86, 0x00, 0x00, 0x64}, 99, false},
      // rule 3: v = ((p2 << 14 | p4 >> 2) & 0xFFFF) | p3 << 6
      {"0x86 small", {0x00, 0x86, 0x00, 0x00, 0x64}, 25, false},
      {"0x86 fifteen", {0x00, 0x86, 0x00, 0x00, 0x3C}, 15, false},
      {"0x86 above 30", {0x00, 0x86, 0x00, 0x01, 0x00}, 25, false},
      // rule 4: (p4 & 15) * 2 | p5 >> 7
      {"0xC8 08 80", {0x00, 0xC8, 0x08, 0x80, 0x0C, 0x80}, 25, false},
      // rule 5: p5 >> 3, and the rate is fixed
      {"0xCA", {0x00, 0xCA, 0x00, 0x00, 0x00, 0xF0}, 30, true},
      {"0xCA cut short", {0x00, 0xCA, 0x00, 0x00, 0x00}, 99, false},
      {"nothing matches", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}, 99, false},
  };
  for (const RateCase& c : cases) {
    SP_FRAME_INFO rec{};
    // No rule yields 99 in these rows, so 99 afterwards means that no rate was written.
    rec.frameRate = 99;
    bool fixed = false;
    mpeg4_rules::VideoObjectLayerRate(c.bytes.data(), c.bytes.size(), &rec, &fixed);
    EXPECT_EQ(rec.frameRate, c.rate) << c.name;
    EXPECT_EQ(fixed, c.fixed) << c.name;
  }
}

TEST(Mpeg4HeaderRules, UserDataRate) {
  // The seventh byte is taken as the rate up to 100; 101 and 254 fall back to 25, and 255 means 1.
  struct {
    u8 value;
    u32 rate;
  } const cases[] = {{25, 25}, {100, 100}, {101, 25}, {254, 25}, {255, 1}, {0, 0}};
  for (const auto& c : cases) {
    const u8 bytes[7] = {1, 2, 3, 4, 5, 6, c.value};
    SP_FRAME_INFO rec{};
    EXPECT_EQ(mpeg4_rules::UserDataRate(bytes, sizeof bytes, &rec), 7u);
    EXPECT_EQ(rec.frameRate, c.rate) << int(c.value);
  }
  const u8 shortBytes[6] = {};
  SP_FRAME_INFO rec{};
  // Not zero, so that clearing the rate on short input would fail the test too.
  rec.frameRate = 7;
  EXPECT_EQ(mpeg4_rules::UserDataRate(shortBytes, sizeof shortBytes, &rec), 0u);
  EXPECT_EQ(rec.frameRate, 7u);
}

TEST(Mpeg4HeaderRules, GroupOfVopTimeCode) {
  // hours 13 (5 bits), minutes 45 (6 bits), marker, seconds 59 (6 bits)
  const u32 bits = 13u << 13 | 45u << 7 | 1u << 6 | 59u;  // 18 bits, left-aligned in 3 bytes
  // The 18 bits are 0x1B6FB, which gives the bytes 0x6D, 0xBE, 0xC0; the low six bits of the last
  // byte are padding.
  const u8 bytes[3] = {static_cast<u8>(bits >> 10), static_cast<u8>(bits >> 2), static_cast<u8>(bits << 6)};
  SP_FRAME_INFO rec{};
  EXPECT_EQ(mpeg4_rules::GroupOfVopTime(bytes, 3, &rec), 3u);
  EXPECT_EQ(rec.hour, 13u);
  EXPECT_EQ(rec.minute, 45u);
  EXPECT_EQ(rec.second, 59u);
  // The header holds only a time of day, so the date parts are zero.
  EXPECT_EQ(rec.timeStamp, CalendarToSeconds(0, 0, 0, 13, 45, 59));

  SP_FRAME_INFO untouched{};
  EXPECT_EQ(mpeg4_rules::GroupOfVopTime(bytes, 2, &untouched), 0u);
  EXPECT_EQ(untouched.hour, 0u);
}

}  // namespace
