// The compact store of index entries: every record comes back exactly as it
// was pushed, whether it was stored compactly or kept whole.
#include "plugin/index_entry_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/plugin/file_stream_source_test_util.h"

namespace {

using fsstest::DumpEntry;

// An audio frame as the scanner reports one.
JQ_INDEX_ENTRY Audio(u32 i) {
  JQ_INDEX_ENTRY e{};
  e.fileOffset = 5000ull * i;
  e.headerLength = 28;
  e.time = 1499080237 + i / 25;
  JQ_FRAME_INFO& f = e.info;
  f.size = 252;
  f.frameType = 2;
  f.encodeType = 14;
  f.frameLength = 356;
  f.payloadLength = 320;
  f.frameSeq = i;
  f.sampleRate = 8000;
  f.bitsPerSample = 16;
  f.channels = 1;
  f.year = 2017;
  f.month = 7;
  f.day = 3;
  f.hour = 11;
  f.minute = 10;
  f.second = 37;
  f.millisecond = 40 * (i % 25);
  f.time = e.time;
  return e;
}

TEST(IndexEntryStore, EveryFieldComesBackExactly) {
  u8 byte = 0;
  struct Case {
    const char* name;
    std::function<void(JQ_INDEX_ENTRY*)> change;
    bool whole;  // must be kept whole to come back exactly
  } cases[] = {
      {"as scanned", [](JQ_INDEX_ENTRY*) {}, false},
      {"largest offset and lengths",
       [](JQ_INDEX_ENTRY* e) {
         e->fileOffset = ~0ull;
         e->headerLength = e->info.frameLength = e->info.payloadLength = e->info.frameSeq = 0xFFFFFFFFu;
       },
       false},
      {"widest compact date",
       [](JQ_INDEX_ENTRY* e) {
         e->info.year = e->info.millisecond = 0xFFFF;
         e->info.month = e->info.day = e->info.hour = e->info.minute = e->info.second = 0xFF;
       },
       false},
      {"description words",
       [](JQ_INDEX_ENTRY* e) { e->info.size = 0, e->info.frameStatus = 7, e->reserved = 9; }, false},
      {"year beyond 16 bits", [](JQ_INDEX_ENTRY* e) { e->info.year = 0x10000; }, true},
      {"millisecond beyond 16 bits", [](JQ_INDEX_ENTRY* e) { e->info.millisecond = 0xFFFFFFFFu; }, true},
      {"month beyond 8 bits", [](JQ_INDEX_ENTRY* e) { e->info.month = 256; }, true},
      {"second beyond 8 bits", [](JQ_INDEX_ENTRY* e) { e->info.second = 0x80000000u; }, true},
      {"two different times", [](JQ_INDEX_ENTRY* e) { e->info.time = e->time + 1; }, true},
      {"pointers set", [&](JQ_INDEX_ENTRY* e) { e->info.pFrame = e->info.pPayload = &byte; }, true},
      {"video key frame", [](JQ_INDEX_ENTRY* e) { e->info.frameType = 1, e->info.frameSubType = 0; }, true},
      {"picture", [](JQ_INDEX_ENTRY* e) { e->info.frameType = 1, e->info.frameSubType = 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CIndexEntryStore store;
    std::vector<JQ_INDEX_ENTRY> pushed;
    // The changed entry between ordinary ones, so a stray write shows in a neighbour.
    for (u32 i = 0; i < 3; ++i) {
      JQ_INDEX_ENTRY e = Audio(i);
      if (i == 1) c.change(&e);
      ASSERT_TRUE(store.PushBack(e));
      pushed.push_back(e);
    }
    EXPECT_EQ(store.WholeCount(), c.whole ? 1u : 0u);
    for (u32 i = 0; i < 3; ++i) {
      JQ_INDEX_ENTRY out{};
      store.Copy(i, &out);
      EXPECT_EQ(DumpEntry(out), DumpEntry(pushed[i])) << i;
      EXPECT_EQ(store.FrameType(i), pushed[i].info.frameType) << i;
      EXPECT_EQ(store.Time(i), pushed[i].time) << i;
      EXPECT_EQ(store.Whole(i) != nullptr, c.whole && i == 1) << i;
    }
  }
}

TEST(IndexEntryStore, DescriptionTableStaysBounded) {
  // Every frame a description of its own: past the table's size they are kept whole.
  constexpr size_t kMax = CIndexEntryStore::kMaxDescriptions;
  constexpr u32 kFrames = static_cast<u32>(kMax) + 300;
  CIndexEntryStore store;
  for (u32 i = 0; i < kFrames; ++i) {
    JQ_INDEX_ENTRY e = Audio(i);
    e.info.sampleRate = 8000 + i;
    ASSERT_TRUE(store.PushBack(e));
  }
  // A description already in the table is found again, however long ago it was added.
  JQ_INDEX_ENTRY again = Audio(kFrames);
  again.info.sampleRate = 8000;
  ASSERT_TRUE(store.PushBack(again));
  EXPECT_EQ(store.DescriptionCount(), kMax);
  EXPECT_EQ(store.WholeCount(), 300u);
  EXPECT_EQ(store.Whole(kFrames), nullptr);
  for (u32 i = 0; i <= kFrames; ++i) {
    JQ_INDEX_ENTRY out{};
    store.Copy(i, &out);
    ASSERT_EQ(out.info.sampleRate, i == kFrames ? 8000 : 8000 + i) << i;
    ASSERT_EQ(out.fileOffset, 5000ull * i) << i;
  }

  // PopBack and Clear leave a store that takes entries as a new one does.
  store.PopBack();
  store.PopBack();
  EXPECT_EQ(store.size(), kFrames - 1);
  EXPECT_EQ(store.WholeCount(), 299u);
  store.Clear();
  EXPECT_TRUE(store.empty());
  EXPECT_EQ(store.DescriptionCount(), 0u);
  ASSERT_TRUE(store.PushBack(Audio(0)));
  JQ_INDEX_ENTRY out{};
  store.Copy(0, &out);
  EXPECT_EQ(DumpEntry(out), DumpEntry(Audio(0)));
}

}  // namespace
