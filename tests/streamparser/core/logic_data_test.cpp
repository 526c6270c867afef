// The byte view: ranges, joining across the kept/new boundary, keeping and dropping bytes.
#include "streamparser/core/logic_data.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "streamparser/core/sp_types.h"

namespace {

std::vector<u8> Bytes(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

std::string ViewText(const CLogicData& d) {
  std::string s;
  for (s32 p = 0; p < d.Length(); ++p) s += static_cast<char>(d.ByteAt(p));
  return s;
}

// A view holding `kept` in the buffer (kept from an earlier block) and `block` as input.
class KeptAndBlock : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(data.Alloc(0), SP_OK); }
  void Load(const std::string& keptText, const std::string& blockText) {
    kept = Bytes(keptText);
    block = Bytes(blockText);
    ASSERT_EQ(data.SetInput(kept.data(), static_cast<s32>(kept.size())), SP_OK);
    ASSERT_EQ(data.Consume(0), SP_OK);
    ASSERT_EQ(data.SetInput(block.data(), static_cast<s32>(block.size())), SP_OK);
  }
  CLogicData data;
  std::vector<u8> kept, block;
};

TEST(LogicDataAlloc, CapacityIsSizePlusExtraAndOverflowIsRefused) {
  CLogicData d;
  ASSERT_EQ(d.Alloc(100), SP_OK);
  EXPECT_EQ(d.Capacity(), 100 + CLogicData::kExtraCapacity);
  for (u32 size : {0xFFFFFFFFu, static_cast<u32>(INT32_MAX - CLogicData::kExtraCapacity) + 1}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(d.Alloc(size), SP_ERR_MEMORY);
    EXPECT_EQ(d.Capacity(), 0);
  }
}

TEST(LogicDataAlloc, WithoutBufferEveryOperationFailsSafely) {
  CLogicData d;
  const u8 b[4] = {1, 2, 3, 4};
  EXPECT_EQ(d.SetInput(b, 4), SP_ERR_MEMORY);
  EXPECT_EQ(d.Consume(0), SP_ERR_MEMORY);
  EXPECT_EQ(d.GetPtr(0, 1), nullptr);
  EXPECT_EQ(d.ByteAt(0), 0);
  s32 n = 7;
  EXPECT_EQ(d.Span(0, &n), nullptr);
  EXPECT_EQ(n, 0);
}

TEST(LogicDataInput, NullBlockWithBytesAndNegativeLengthAreRefused) {
  CLogicData d;
  ASSERT_EQ(d.Alloc(0), SP_OK);
  const u8 b[1] = {9};
  EXPECT_EQ(d.SetInput(nullptr, 5), SP_ERR_PARAM);
  EXPECT_EQ(d.SetInput(b, -1), SP_ERR_PARAM);
  EXPECT_EQ(d.SetInput(nullptr, 0), SP_OK);
  EXPECT_EQ(d.Length(), 0);
}

TEST_F(KeptAndBlock, GetPtrChecksRanges) {
  Load("abcd", "efgh");
  struct Case {
    s32 p, n;
    bool valid;
  } cases[] = {{0, 0, true},  {0, 8, true},  {7, 1, true},   {-1, 1, false},        {8, 0, false},
               {0, 9, false}, {7, 2, false}, {0, -1, false}, {INT32_MAX, 1, false}, {1, INT32_MAX, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p << "," << c.n);
    EXPECT_EQ(data.GetPtr(c.p, c.n) != nullptr, c.valid);
  }
}

TEST_F(KeptAndBlock, StraddlingRangeIsJoinedAndPositionsStay) {
  Load("abcd", "efgh");
  const u8* keptPtr = data.GetPtr(0, 4);
  const u8* p = data.GetPtr(2, 4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), "cdef");
  EXPECT_EQ(data.Length(), 8);
  EXPECT_EQ(ViewText(data), "abcdefgh");
  // The joined bytes now form one run in the buffer, the rest of the block another.
  s32 n = 0;
  ASSERT_NE(data.Span(0, &n), nullptr);
  EXPECT_EQ(n, 6);
  const u8* run = data.Span(6, &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(std::memcmp(run, "gh", 2), 0);
  const u8* q = data.GetPtr(6, 2);
  EXPECT_EQ(q, block.data() + 2);  // wholly in the block: not copied
  // Earlier pointers into the kept bytes still read the same bytes.
  EXPECT_EQ(std::memcmp(keptPtr, "abcd", 4), 0);
  EXPECT_EQ(std::memcmp(p, "cdef", 4), 0);
}

TEST(LogicDataGetPtr, StraddleBeyondCapacityFails) {
  CLogicData d;
  ASSERT_EQ(d.Alloc(0), SP_OK);
  const s32 cap = d.Capacity();
  std::vector<u8> first(static_cast<size_t>(cap - 1000), 0x11), second(4000, 0x22);
  ASSERT_EQ(d.SetInput(first.data(), static_cast<s32>(first.size())), SP_OK);
  ASSERT_EQ(d.Consume(0), SP_OK);
  ASSERT_EQ(d.SetInput(second.data(), static_cast<s32>(second.size())), SP_OK);
  EXPECT_EQ(d.GetPtr(cap - 2000, 2001), nullptr);  // needs 1001 more bytes in the buffer
  EXPECT_NE(d.GetPtr(cap - 2000, 2000), nullptr);  // exactly fills it
  EXPECT_EQ(d.ByteAt(cap - 1), 0x22);
}

TEST_F(KeptAndBlock, ConsumeKeepsFromPositionAndAdvancesBaseOffset) {
  for (s32 p : {0, 2, 4, 6, 8}) {
    SCOPED_TRACE(p);
    data.Reset();
    Load("abcd", "efgh");
    ASSERT_EQ(data.Consume(p), SP_OK);
    const std::vector<u8> next = Bytes("ij");
    ASSERT_EQ(data.SetInput(next.data(), 2), SP_OK);
    EXPECT_EQ(ViewText(data), std::string("abcdefgh").substr(static_cast<size_t>(p)) + "ij");
    EXPECT_EQ(data.BaseOffset(), p);
  }
}

TEST_F(KeptAndBlock, ConsumeOutsideTheViewIsRefusedAndDropsTheView) {
  Load("abcd", "efgh");
  EXPECT_EQ(data.Consume(-1), SP_ERR_PARAM);
  const std::vector<u8> next = Bytes("ij");
  ASSERT_EQ(data.SetInput(next.data(), 2), SP_OK);
  EXPECT_EQ(ViewText(data), "ij");
  EXPECT_EQ(data.BaseOffset(), 8);
  EXPECT_EQ(data.Consume(3), SP_ERR_PARAM);
}

TEST(LogicDataConsume, OverflowKeepsOnlyTheLastThreeBytesWithTrueOffsets) {
  CLogicData d;
  ASSERT_EQ(d.Alloc(0), SP_OK);
  const s32 cap = d.Capacity();
  std::vector<u8> first(static_cast<size_t>(cap - 10), 0x11);
  first[0] = 0x55;
  std::vector<u8> second(20, 0x22);
  second[17] = 'x';
  second[18] = 'y';
  second[19] = 'z';
  ASSERT_EQ(d.SetInput(first.data(), static_cast<s32>(first.size())), SP_OK);
  ASSERT_EQ(d.Consume(0), SP_OK);
  ASSERT_EQ(d.SetInput(second.data(), 20), SP_OK);
  const u8* keptByte = d.GetPtr(0, 1);
  EXPECT_EQ(d.Consume(0), SP_ERR_BUFFER_FULL);
  // Pointers into the kept bytes stay valid until the next block.
  EXPECT_EQ(*keptByte, 0x55);
  const std::vector<u8> next = Bytes("!");
  ASSERT_EQ(d.SetInput(next.data(), 1), SP_OK);
  EXPECT_EQ(ViewText(d), "xyz!");
  EXPECT_EQ(d.BaseOffset(), static_cast<s64>(first.size()) + 17);
}

TEST(LogicDataReset, EmptiesTheViewButKeepsTheBuffer) {
  CLogicData d;
  ASSERT_EQ(d.Alloc(0), SP_OK);
  const std::vector<u8> b = Bytes("abcdef");
  ASSERT_EQ(d.SetInput(b.data(), 6), SP_OK);
  ASSERT_EQ(d.Consume(2), SP_OK);
  d.SetFrameBounds(3, 1);
  d.Reset();
  ASSERT_EQ(d.SetInput(b.data(), 6), SP_OK);
  EXPECT_EQ(ViewText(d), "abcdef");
  EXPECT_EQ(d.BaseOffset(), 0);
  EXPECT_EQ(d.Capacity(), CLogicData::kExtraCapacity);
  s64 po = -1, fo = -1;
  d.GetFrameOffsets(&po, &fo);
  EXPECT_EQ(po, 0);
  EXPECT_EQ(fo, 0);
}

}  // namespace
