// Host records, their saved byte form, and the calendar conversion.
#include "plugin/saved_index.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "include/JQ_FileSource.h"
#include "plugin/frame_info.h"
#include "streamparser/core/calendar.h"
#include "tests/support/scoped_time_zone.h"

namespace {

// The expected values are put together byte by byte, lowest first, so the layout checks don't
// depend on the byte order or alignment of the machine running the test. Each byte is widened to
// u32 before its shift, because a byte of 0x80 or more shifted by 24 as an int would reach the
// sign bit. The caller must leave four bytes from at inside the vector.
u32 LeU32(const std::vector<u8>& b, size_t at) {
  return static_cast<u32>(b[at]) | static_cast<u32>(b[at + 1]) << 8 | static_cast<u32>(b[at + 2]) << 16 |
         static_cast<u32>(b[at + 3]) << 24;
}
// The low word comes first, so the eight bytes from at are read as one little-endian value.
u64 LeU64(const std::vector<u8>& b, size_t at) {
  return LeU32(b, at) | static_cast<u64>(LeU32(b, at + 4)) << 32;
}

// An entry whose every field holds a distinct value derived from seed.
JQ_INDEX_ENTRY PatternEntry(u32 seed) {
  // Empty braces leave pFrame and pPayload null, and nothing below sets them. Tests that compare
  // raw memory or expect zero pointer words rely on this.
  JQ_INDEX_ENTRY e{};
  e.fileOffset = 0x0102030405060708ull + seed;
  e.headerLength = 24 + seed;
  e.time = 1499080237 + seed;
  JQ_FRAME_INFO& f = e.info;
  // Each seed gets its own block of a hundred values and uses 21 of them, so neither two fields
  // nor two entries share a counter value. Seed 2 gives frameType 201, frameLength 204 and
  // channels 213; a swapped field or a wrong entry stride therefore shows up as a mismatch.
  u32 v = seed * 100;
  f.size = kJqFrameInfoSizeWord;
  f.frameType = ++v;
  f.frameSubType = ++v;
  f.encodeType = ++v;
  f.frameLength = ++v;
  f.payloadLength = ++v;
  f.frameSeq = ++v;
  f.scanMode = ++v;
  f.frameRate = ++v;
  f.width = ++v;
  f.height = ++v;
  f.sampleRate = ++v;
  f.bitsPerSample = ++v;
  f.channels = ++v;
  f.year = ++v;
  f.month = ++v;
  f.day = ++v;
  f.hour = ++v;
  f.minute = ++v;
  f.second = ++v;
  f.millisecond = ++v;
  f.time = e.time;
  f.frameStatus = ++v;
  e.reserved = 0;
  return e;
}

// The eight bytes of fileSize all differ, so a swapped or dropped byte changes the value read
// back.
JQ_FILE_DESC PatternDesc() {
  JQ_FILE_DESC d{};
  d.fileSize = 0x1122334455667788ull;
  d.indexFinished = 1;
  d.modifyTime = -2;  // signed fields keep their sign
  d.createTime = 1499080000;
  d.startTime = 1499080237;
  d.endTime = 1499083837;
  return d;
}

// The layout is checked at fixed offsets first, since a matching encoder and decoder could agree
// on a wrong one. Decoding and encoding again then covers the fields that have no offset check.
TEST(SavedIndex, RoundTripIsByteExactWithFixedLayout) {
  const JQ_FILE_DESC desc = PatternDesc();
  std::vector<JQ_INDEX_ENTRY> entries;
  for (u32 i = 0; i < 3; ++i) entries.push_back(PatternEntry(i));
  u8 dummy = 0;
  entries[1].info.pFrame = &dummy;  // pointers are never written
  entries[1].info.pPayload = &dummy;

  const std::vector<u8> block = EncodeSavedIndex(desc, entries);
  // The head takes 40 bytes and each entry 120, so three entries make 400. Within an entry the
  // frame info starts at 16 and the reserved word is at 116, which leaves the info 100 bytes in
  // the block although its size word reads 252.
  ASSERT_EQ(block.size(), 40u + 120u * 3);

  // Head: fileSize, indexFinished, modifyTime, createTime, startTime, endTime.
  EXPECT_EQ(LeU64(block, 0), desc.fileSize);
  // Reading eight bytes here also requires the four bytes after the low word of indexFinished to
  // be zero.
  EXPECT_EQ(LeU64(block, 8), 1u);
  EXPECT_EQ(LeU64(block, 16), static_cast<u64>(-2));
  EXPECT_EQ(LeU32(block, 32), desc.startTime);
  EXPECT_EQ(LeU32(block, 36), desc.endTime);
  for (size_t i = 0; i < 3; ++i) {
    const size_t at = 40 + 120 * i;
    EXPECT_EQ(LeU64(block, at), entries[i].fileOffset);
    EXPECT_EQ(LeU32(block, at + 8), entries[i].headerLength);
    EXPECT_EQ(LeU32(block, at + 12), entries[i].time);
    EXPECT_EQ(LeU32(block, at + 16), 252u) << "size word of entry " << i;
    EXPECT_EQ(LeU32(block, at + 16 + 16), 0u) << "pFrame word";
    EXPECT_EQ(LeU32(block, at + 16 + 20), entries[i].info.frameLength);
    EXPECT_EQ(LeU32(block, at + 16 + 24), 0u) << "pPayload word";
    EXPECT_EQ(LeU32(block, at + 16 + 64), entries[i].info.year);
    EXPECT_EQ(LeU32(block, at + 16 + 92), entries[i].info.time);
    EXPECT_EQ(LeU32(block, at + 16 + 96), entries[i].info.frameStatus);
    EXPECT_EQ(LeU32(block, at + 116), 0u) << "reserved";
  }

  JQ_FILE_DESC desc2{};
  std::vector<JQ_INDEX_ENTRY> entries2;
  ASSERT_TRUE(DecodeSavedIndex(block.data(), block.size(), &desc2, &entries2));
  ASSERT_EQ(entries2.size(), 3u);
  // This covers createTime too, which is not checked at an offset above.
  EXPECT_EQ(std::memcmp(&desc2, &desc, sizeof desc), 0);
  for (const JQ_INDEX_ENTRY& e : entries2) {
    EXPECT_EQ(e.info.pFrame, nullptr);
    EXPECT_EQ(e.info.pPayload, nullptr);
  }
  EXPECT_EQ(entries2[2].info.channels, entries[2].info.channels);
  // Equality holds although entries[1] had pointers set when block was made, because their words
  // were written as zero and decoded as null.
  EXPECT_EQ(EncodeSavedIndex(desc2, entries2), block);
}

// On a 32-bit little-endian target (the Windows module) the records in memory
// are the byte form itself: a host may read a saved block as an array of them.
TEST(SavedIndex, InMemoryRecordsAreTheByteFormOn32BitTargets) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "pointers are wider here, so the records are too";
  const JQ_FILE_DESC desc = PatternDesc();
  // Both entries keep null pointers, which match the zero pointer words of the block. A set
  // pointer would make the memory comparison below fail.
  std::vector<JQ_INDEX_ENTRY> entries = {PatternEntry(1), PatternEntry(2)};
  const std::vector<u8> block = EncodeSavedIndex(desc, entries);
  // The sizes must agree before the comparisons, or memcmp could read past the end of the block.
  ASSERT_EQ(block.size(), sizeof(JQ_FILE_DESC) + sizeof(JQ_INDEX_ENTRY) * entries.size());
  EXPECT_EQ(std::memcmp(block.data(), &desc, sizeof desc), 0);
  EXPECT_EQ(std::memcmp(block.data() + sizeof desc, entries.data(), sizeof(JQ_INDEX_ENTRY) * entries.size()),
            0);
}

TEST(SavedIndex, PointerWordsInABlockAreIgnored) {
  std::vector<u8> block = EncodeSavedIndex(PatternDesc(), {PatternEntry(7)});
  // In the first entry the pFrame word is at byte 72 and the pPayload word at byte 80. The
  // frameLength word between them, at 76, must still decode to 704, the fourth value of seed 7.
  std::memset(block.data() + 40 + 16 + 16, 0xAB, 4);
  std::memset(block.data() + 40 + 16 + 24, 0xCD, 4);
  JQ_FILE_DESC desc{};
  std::vector<JQ_INDEX_ENTRY> entries;
  ASSERT_TRUE(DecodeSavedIndex(block.data(), block.size(), &desc, &entries));
  EXPECT_EQ(entries[0].info.pFrame, nullptr);
  EXPECT_EQ(entries[0].info.pPayload, nullptr);
  EXPECT_EQ(entries[0].info.frameLength, PatternEntry(7).info.frameLength);
}

TEST(SavedIndex, BlockSizeMustBeHeadPlusWholeEntries) {
  // The content is all zero and still accepted, so the size alone decides each case. The buffer is
  // as long as the largest case, 40 + 4 * 120 = 520, which keeps every decode inside it.
  const std::vector<u8> big(40 + 120 * 4, 0);
  struct Case {
    size_t size;
    size_t entries;  // 0: rejected
  } cases[] = {{0, 0}, {39, 0}, {40, 0}, {41, 0}, {159, 0}, {160, 1}, {161, 0}, {279, 0}, {400, 3}, {520, 4}};
  // A head without entries (40) is refused, as are sizes one byte off a whole entry: 159 and 161
  // fail while 160 gives one entry.
  for (const Case& c : cases) {
    EXPECT_EQ(SavedIndexEntryCount(c.size), c.entries) << c.size;
    JQ_FILE_DESC desc = PatternDesc();
    // Two entries is a count that no accepted case produces, so a success must change the size and
    // a failure must leave it alone.
    std::vector<JQ_INDEX_ENTRY> entries(2);
    const bool ok = DecodeSavedIndex(big.data(), c.size, &desc, &entries);
    EXPECT_EQ(ok, c.entries != 0) << c.size;
    if (ok) {
      EXPECT_EQ(entries.size(), c.entries);
    } else {
      EXPECT_EQ(entries.size(), 2u) << "outputs untouched on failure";
      EXPECT_EQ(desc.fileSize, PatternDesc().fileSize);
    }
  }
  JQ_FILE_DESC desc{};
  std::vector<JQ_INDEX_ENTRY> entries;
  // The size 160 would be accepted with real data, so only the null pointer can cause this
  // refusal.
  EXPECT_FALSE(DecodeSavedIndex(nullptr, 160, &desc, &entries));
}

TEST(HostRecords, FillFrameInfoCarriesFieldsAndConvertsDate) {
  u8 bytes[64] = {};
  SP_FRAME_INFO sp{};
  sp.frameType = 1;
  sp.frameSubType = 0;
  sp.encodeType = 2;
  sp.streamType = 8;  // not carried
  sp.pFrame = bytes;
  sp.frameLength = 64;
  sp.pPayload = bytes + 30;
  sp.payloadLength = 26;
  sp.year = 2017;
  sp.month = 7;
  sp.day = 3;
  sp.hour = 11;
  sp.minute = 10;
  sp.second = 37;
  sp.millisecond = 500;
  sp.timeStamp = 999;  // not carried
  sp.frameSeq = 41;
  sp.frameRate = 25;
  sp.width = 352;
  sp.height = 288;
  sp.scanMode = 2;
  sp.sampleRate = 8000;
  sp.bitsPerSample = 16;
  sp.channels = 1;
  sp.frameStatus = 0;

  JQ_FRAME_INFO info{};
  FillFrameInfo(sp, &info);
  EXPECT_EQ(info.size, 252u);
  EXPECT_EQ(info.frameType, 1u);
  EXPECT_EQ(info.encodeType, 2u);
  // The pointers are carried over unchanged here; it is the saved form that drops them.
  EXPECT_EQ(info.pFrame, bytes);
  EXPECT_EQ(info.pPayload, bytes + 30);
  EXPECT_EQ(info.frameLength, 64u);
  EXPECT_EQ(info.payloadLength, 26u);
  EXPECT_EQ(info.frameSeq, 41u);
  EXPECT_EQ(info.scanMode, 2u);
  EXPECT_EQ(info.frameRate, 25u);
  EXPECT_EQ(info.width, 352u);
  EXPECT_EQ(info.height, 288u);
  EXPECT_EQ(info.sampleRate, 8000u);
  EXPECT_EQ(info.bitsPerSample, 16u);
  EXPECT_EQ(info.channels, 1u);
  EXPECT_EQ(info.second, 37u);
  EXPECT_EQ(info.millisecond, 500u);
  EXPECT_EQ(info.time, 1499080237u);  // 2017-07-03 11:10:37 UTC

  SP_FRAME_INFO empty{};
  // The info filled above is used again with an all-zero frame, whose date is no calendar date.
  // Only the size word is promised for it.
  FillFrameInfo(empty, &info);
  EXPECT_EQ(info.size, 252u) << "size word whatever the frame";
}

TEST(HostRecords, HeaderLengthStaysInsideTheFrame) {
  u8 bytes[100] = {};
  struct Case {
    u8* frame;
    u8* payload;
    u32 frameLength;
    u32 expected;
  } cases[] = {
      {bytes, bytes + 24, 100, 24},  // ordinary
      {bytes, bytes, 100, 0},        // payload at the start (searched frames)
      {bytes + 10, bytes, 100, 0},   // payload before the frame
      {bytes, bytes + 90, 50, 50},   // payload past the frame's end
      {bytes, nullptr, 100, 0},      // no payload
      {nullptr, bytes + 5, 100, 0},  // no frame
  };
  // The result is the distance from pFrame to pPayload, held between 0 and frameLength. A payload
  // 90 bytes into a 50-byte frame gives 50, and one 10 bytes before the frame gives 0 instead of a
  // wrapped unsigned value.
  for (const Case& c : cases) {
    SP_FRAME_INFO sp{};
    sp.pFrame = c.frame;
    sp.pPayload = c.payload;
    sp.frameLength = c.frameLength;
    EXPECT_EQ(HeaderLength(sp), c.expected);
  }
}

TEST(Calendar, YearsFrom2038AreTakenAs2037) {
  const u32 y2037 = CalendarToSeconds(2037, 1, 1, 0, 0, 0);
  EXPECT_EQ(y2037, 2114380800u);  // the test main pins TZ=UTC
  EXPECT_EQ(CalendarToSeconds(2040, 1, 1, 0, 0, 0), y2037);
  EXPECT_EQ(CalendarToSeconds(2038, 1, 1, 0, 0, 0), y2037);
  // The largest u32 would be -1 as a signed int, so this also catches a year comparison done in
  // signed arithmetic.
  EXPECT_EQ(CalendarToSeconds(0xFFFFFFFFu, 1, 1, 0, 0, 0), y2037);
}

TEST(Calendar, ValidDates) {
  EXPECT_TRUE(IsValidCalendarDate(2017, 1, 1));
  EXPECT_TRUE(IsValidCalendarDate(2017, 12, 31));
  EXPECT_FALSE(IsValidCalendarDate(0, 7, 3));
  EXPECT_FALSE(IsValidCalendarDate(2017, 0, 3));
  EXPECT_FALSE(IsValidCalendarDate(2017, 13, 3));
  EXPECT_FALSE(IsValidCalendarDate(2017, 7, 0));
  EXPECT_FALSE(IsValidCalendarDate(2017, 7, 32));
}

using jqtest::ScopedTimeZone;

TEST(Calendar, UsesLocalTimeAndPlatformDaylightSaving) {
  ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  // The same wall clock time is 1499080237 in UTC; four hours more, 14400 seconds, give the value
  // expected here. The January date below is five hours behind instead, so a fixed offset could
  // not satisfy both lines.
  EXPECT_EQ(CalendarToSeconds(2017, 7, 3, 11, 10, 37), 1499094637u);  // EDT: UTC-4
  EXPECT_EQ(CalendarToSeconds(2017, 1, 3, 11, 10, 37), 1483459837u);  // EST: UTC-5
  // 2037-01-01 00:00 EST.
  EXPECT_EQ(CalendarToSeconds(2040, 1, 1, 0, 0, 0), 2114380800u + 5 * 3600);
}

}  // namespace
