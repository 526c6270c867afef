// The byte view: ranges, joining across the kept/new boundary, keeping and dropping bytes.
#include "streamparser/core/logic_data.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "streamparser/core/limits.h"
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

// A view of `keptBytes` kept bytes (0x11) and a block of `blockBytes` (0x22).
struct BigView {
  BigView(u32 size, s32 keptBytes, s32 blockBytes)
      : kept(static_cast<size_t>(keptBytes), 0x11), block(static_cast<size_t>(blockBytes), 0x22) {
    EXPECT_EQ(d.Alloc(size), SP_OK);
    EXPECT_EQ(d.SetInput(kept.data(), keptBytes), SP_OK);
    EXPECT_EQ(d.Consume(0), SP_OK);
    EXPECT_EQ(d.SetInput(block.data(), blockBytes), SP_OK);
  }
  CLogicData d;
  std::vector<u8> kept, block;
};

TEST(LogicDataGetPtr, JoinsUpToACapacityWhereverTheyEnd) {
  const s32 cap = CLogicData::kExtraCapacity;
  struct Case {
    const char* what;
    s32 kept, block, p, n;
    bool joined;
  } cases[] = {
      {"join ending past the capacity", cap - 1000, 4000, cap - 2000, 2001, true},
      {"join of exactly a capacity", cap - 1000, 4000, 0, cap, true},
      {"join longer than a capacity", cap - 1000, 4000, 0, cap + 1, false},
      // Kept bytes and block beyond two capacities: a capacity stays free for what Consume keeps.
      {"big block, join ending within a capacity", 100, 2 * cap, 50, cap - 50, true},
      {"big block, join ending past the capacity", 100, 2 * cap, 50, cap - 49, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BigView v(0, c.kept, c.block);
    const u8* p = v.d.GetPtr(c.p, c.n);
    ASSERT_EQ(p != nullptr, c.joined);
    if (p != nullptr) {
      EXPECT_EQ(p[c.kept - 1 - c.p], 0x11);
      EXPECT_EQ(p[c.kept - c.p], 0x22);
      EXPECT_EQ(p[c.n - 1], 0x22);
    }
    // Whatever was joined, up to a capacity of the rest can still be kept.
    EXPECT_EQ(v.d.Consume(v.d.Length() - cap), SP_OK);
  }
}

// A damaged length pulls far more than its frame into the buffer; the frame found after
// it, which straddles the new boundary, must still be joined (it is far below a capacity).
TEST(LogicDataGetPtr, FrameAfterAnOverlongJoinIsStillJoined) {
  const s32 cap = static_cast<s32>(sp_limits::kMaxFrameBytes);
  const s32 keptBytes = 1000000;
  std::vector<u8> kept(static_cast<size_t>(keptBytes)), block(sp_limits::kFileBlockBytes);
  for (size_t i = 0; i < kept.size(); ++i) kept[i] = static_cast<u8>(i % 251);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<u8>((keptBytes + i) % 251);
  CLogicData d;
  ASSERT_EQ(d.Alloc(sp_limits::kFileBlockBytes), SP_OK);
  ASSERT_EQ(d.Capacity(), cap);
  ASSERT_EQ(d.SetInput(kept.data(), keptBytes), SP_OK);
  ASSERT_EQ(d.Consume(0), SP_OK);
  ASSERT_EQ(d.SetInput(block.data(), static_cast<s32>(block.size())), SP_OK);

  const u8* broken = d.GetPtr(0, 1056576);  // the length that had bit 20 flipped
  ASSERT_NE(broken, nullptr);
  const s32 frameAt = 1010000;  // inside the bytes just joined, ending past the capacity
  const s32 frameLength = 600000;
  const u8* frame = d.GetPtr(frameAt, frameLength);
  ASSERT_NE(frame, nullptr);
  for (s32 i = 0; i < frameLength; i += 4999) ASSERT_EQ(frame[i], (frameAt + i) % 251) << i;
  EXPECT_EQ(frame[frameLength - 1], (frameAt + frameLength - 1) % 251);
  // The rest of the block is kept behind the frame, and nothing earlier moved.
  ASSERT_EQ(d.Consume(frameAt + frameLength), SP_OK);
  EXPECT_EQ(broken[0], 0);
  EXPECT_EQ(broken[999999], 999999 % 251);
  ASSERT_EQ(d.SetInput(nullptr, 0), SP_OK);
  EXPECT_EQ(d.BaseOffset(), frameAt + frameLength);
  EXPECT_EQ(d.Length(), keptBytes + static_cast<s32>(block.size()) - frameAt - frameLength);
  EXPECT_EQ(d.ByteAt(0), (frameAt + frameLength) % 251);
}

TEST(LogicDataBuffer, GrowsOnlyForBytesKeptOrJoined) {
  CLogicData d;
  ASSERT_EQ(d.Alloc(0), SP_OK);
  EXPECT_EQ(d.BufferBytes(), 0u);
  const std::vector<u8> block(100000, 0x22);
  // Nothing kept: the caller's block is viewed in place.
  ASSERT_EQ(d.SetInput(block.data(), 100000), SP_OK);
  ASSERT_EQ(d.Consume(100000), SP_OK);
  ASSERT_EQ(d.SetInput(block.data(), 100000), SP_OK);
  EXPECT_EQ(d.BufferBytes(), 0u);
  // A few bytes kept need a small buffer, then room for joins into the next block.
  ASSERT_EQ(d.Consume(99990), SP_OK);
  EXPECT_GE(d.BufferBytes(), 10u);
  EXPECT_LE(d.BufferBytes(), 4096u);
  ASSERT_EQ(d.SetInput(block.data(), 100000), SP_OK);
  EXPECT_GE(d.BufferBytes(), 100010u);
  EXPECT_LE(d.BufferBytes(), 2u * 100010u);
  ASSERT_EQ(d.Consume(0), SP_OK);
  // However big the blocks, the buffer never exceeds two capacities.
  const std::vector<u8> huge(3 * CLogicData::kExtraCapacity, 0x33);
  ASSERT_EQ(d.SetInput(huge.data(), static_cast<s32>(huge.size())), SP_OK);
  EXPECT_EQ(d.BufferBytes(), 2u * CLogicData::kExtraCapacity);
  ASSERT_EQ(d.Consume(d.Length() - CLogicData::kExtraCapacity), SP_OK);
  d.Reset();
  EXPECT_EQ(d.BufferBytes(), 0u);
}

// After the last block the view holds exactly what was kept, at positions 0.., and
// frame offsets set over it are stream offsets.
TEST_F(KeptAndBlock, EmptyInputViewsTheKeptBytes) {
  Load("abcd", "efgh");
  ASSERT_EQ(data.Consume(2), SP_OK);  // keep "cdefgh"
  ASSERT_EQ(data.SetInput(nullptr, 0), SP_OK);
  EXPECT_EQ(ViewText(data), "cdefgh");
  EXPECT_EQ(data.BaseOffset(), 2);
  const u8* p = data.GetPtr(1, 5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, "defgh", 5), 0);
  data.SetFrameBounds(3, 1);
  s64 po = -1, fo = -1;
  data.GetFrameOffsets(&po, &fo);
  EXPECT_EQ(fo, 3);
  EXPECT_EQ(po, 5);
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

TEST(LogicDataReset, EmptiesTheViewAndFreesTheBuffer) {
  CLogicData d;
  ASSERT_EQ(d.Alloc(0), SP_OK);
  const std::vector<u8> b = Bytes("abcdef");
  ASSERT_EQ(d.SetInput(b.data(), 6), SP_OK);
  ASSERT_EQ(d.Consume(2), SP_OK);
  d.SetFrameBounds(3, 1);
  d.Reset();
  EXPECT_EQ(d.BufferBytes(), 0u);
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
