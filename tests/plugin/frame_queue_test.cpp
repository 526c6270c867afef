// The in-memory index and its playback cursors.
#include "plugin/frame_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr u32 kT = 1499080237;  // 2017-07-03 11:10:37 UTC

enum Kind { kKey, kDelta, kAudio, kData };

// One entry. fileOffset is 1000 x tag so an entry can be told by its offset;
// dated entries carry a valid calendar date, undated ones zeros.
JQ_INDEX_ENTRY Entry(Kind kind, u32 time, u32 tag, bool dated = true) {
  JQ_INDEX_ENTRY e{};
  e.fileOffset = 1000ull * tag;
  e.time = time;
  e.info.size = 252;
  e.info.frameType = kind == kAudio ? 2 : kind == kData ? 3 : 1;
  e.info.frameSubType = kind == kDelta ? 1 : 0;
  e.info.frameLength = 100;
  e.info.time = time;
  if (dated) {
    e.info.year = 2017;
    e.info.month = 7;
    e.info.day = 3;
  }
  return e;
}

void Push(CFrameQueue* q, const JQ_INDEX_ENTRY& e) { q->Push(&e); }

// Tag of an entry handed out, -1 for null.
long long Tag(const JQ_INDEX_ENTRY* e) {
  return e == nullptr ? -1 : static_cast<long long>(e->fileOffset / 1000);
}

// Tag of the entry each step hands out, -1 when it hands out none.
long long TagOf(bool taken, const JQ_INDEX_ENTRY& e) { return taken ? Tag(&e) : -1; }
long long At(const CFrameQueue& q, u32 position) {
  JQ_INDEX_ENTRY e{};
  return TagOf(q.CopyAt(position, &e), e);
}
long long Forward(CFrameQueue* q) {
  JQ_INDEX_ENTRY e{};
  return TagOf(q->TakeForward(&e), e);
}
long long Backward(CFrameQueue* q) {
  JQ_INDEX_ENTRY e{};
  return TagOf(q->TakeBackward(&e), e);
}
long long Preview(CFrameQueue* q) {
  JQ_INDEX_ENTRY e{};
  return TagOf(q->TakePreview(&e), e);
}

// Groups of ten entries, each a key frame and nine P frames, group g dated kT + g.
void PushGroups(CFrameQueue* q, int groups) {
  for (int g = 0; g < groups; ++g) {
    for (int i = 0; i < 10; ++i) {
      const u32 tag = static_cast<u32>(g * 10 + i);
      Push(q, Entry(i == 0 ? kKey : kDelta, kT + static_cast<u32>(g), tag));
    }
  }
}

std::vector<long long> DrainBackward(CFrameQueue* q, int max = 1000) {
  std::vector<long long> tags;
  for (int i = 0; i < max; ++i) {
    const long long t = Backward(q);
    tags.push_back(t);
    if (t == -1) break;
  }
  return tags;
}

std::vector<long long> Range(long long from, long long to) {
  std::vector<long long> v;
  for (long long i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(FrameQueue, DropsUndecodableVideoBeforeTheFirstKeyFrame) {
  CFrameQueue q;
  Push(&q, Entry(kAudio, kT, 0));
  Push(&q, Entry(kDelta, kT, 1));  // dropped
  Push(&q, Entry(kData, kT, 2));
  Push(&q, Entry(kKey, kT, 3));
  Push(&q, Entry(kDelta, kT, 4));
  ASSERT_EQ(q.Count(), 4u);
  EXPECT_EQ(At(q, 0), 0);
  EXPECT_EQ(At(q, 1), 2);
  EXPECT_EQ(At(q, 2), 3);
  EXPECT_EQ(At(q, 3), 4);
  EXPECT_EQ(At(q, 4), -1);
  EXPECT_EQ(At(q, 0xFFFFFFFFu), -1);
}

TEST(FrameQueue, EmptyQueueHasNothingToDeliver) {
  CFrameQueue q;
  EXPECT_EQ(q.PeekType(), -1);
  EXPECT_EQ(Forward(&q), -1);
  EXPECT_EQ(Backward(&q), -1);
  EXPECT_EQ(Preview(&q), -1);
  EXPECT_EQ(q.Seek(kT, 0), 0);
  EXPECT_EQ(q.KeyFrameAt(kT), nullptr);
  u64 start = 7, length = 7;
  EXPECT_EQ(q.CutRange(kT, kT + 1, &start, &length), 0);
}

TEST(FrameQueue, BackwardPlayAfterForwardPlaysGroupsInReverse) {
  CFrameQueue q;
  PushGroups(&q, 4);  // K0 0-9, K1 10-19, K2 20-29, K3 30-39
  for (int i = 0; i <= 24; ++i) ASSERT_EQ(Forward(&q), i);

  std::vector<long long> expected = Range(25, 29);
  for (long long t : Range(10, 19)) expected.push_back(t);
  for (long long t : Range(0, 9)) expected.push_back(t);
  expected.push_back(-1);
  EXPECT_EQ(DrainBackward(&q), expected);
  EXPECT_EQ(q.PeekType(), -1);
  EXPECT_EQ(Backward(&q), -1);
  EXPECT_EQ(Forward(&q), -1) << "a run-out cursor moves only by Seek or Rewind";

  q.Rewind();
  EXPECT_EQ(q.PeekType(), 1);
  EXPECT_EQ(Forward(&q), 0);
}

TEST(FrameQueue, BackwardPlayInsideTheLastGroupRunsToTheEnd) {
  CFrameQueue q;
  PushGroups(&q, 4);
  for (int i = 0; i < 35; ++i) ASSERT_NE(Forward(&q), -1);
  std::vector<long long> expected = Range(35, 39);
  expected.push_back(-1);
  EXPECT_EQ(DrainBackward(&q), expected);
  EXPECT_EQ(q.PeekType(), -1);

  // An index that is still growing: what is appended is played next.
  Push(&q, Entry(kDelta, kT + 3, 40));
  EXPECT_EQ(q.PeekType(), 1);
  EXPECT_EQ(Backward(&q), 40);
}

TEST(FrameQueue, BackwardPlayAfterSeekRunsThroughTheSoughtEntry) {
  CFrameQueue q;
  PushGroups(&q, 3);
  ASSERT_EQ(q.Seek(kT + 1, 1), 1);
  EXPECT_EQ(q.Position(), 10);
  EXPECT_EQ(q.StopPos(), 10);
  std::vector<long long> expected = {10};
  for (long long t : Range(0, 9)) expected.push_back(t);
  expected.push_back(-1);
  EXPECT_EQ(DrainBackward(&q), expected);
}

TEST(FrameQueue, SeekBoundsAndNearestEarlierKeyFrame) {
  CFrameQueue q;
  Push(&q, Entry(kKey, kT, 0));
  Push(&q, Entry(kDelta, kT, 1));
  Push(&q, Entry(kDelta, kT + 1, 2));  // second kT + 1 has no key frame
  Push(&q, Entry(kKey, kT + 2, 3));
  Push(&q, Entry(kDelta, kT + 3, 4));
  EXPECT_EQ(q.FirstKeyTime(), kT);
  EXPECT_EQ(q.LastTime(), kT + 3);

  ASSERT_EQ(q.Seek(kT + 2, 0), 1);
  EXPECT_EQ(q.Position(), 3);
  EXPECT_EQ(q.Seek(kT - 1, 0), 0);
  EXPECT_EQ(q.Seek(kT + 4, 1), 0);
  EXPECT_EQ(q.Position(), 3) << "a failed Seek leaves the cursor";

  ASSERT_EQ(q.Seek(kT + 1, 0), 1);
  EXPECT_EQ(q.Position(), 0);
  EXPECT_EQ(q.StopPos(), 2) << "first entry dated at or after the sought second";
  EXPECT_EQ(Forward(&q), 0);

  ASSERT_EQ(q.Seek(kT + 3, 0), 1);
  EXPECT_EQ(q.Position(), 3);
  EXPECT_EQ(q.StopPos(), 4);

  EXPECT_EQ(Tag(q.KeyFrameAt(kT + 1)), 0);
  EXPECT_EQ(Tag(q.KeyFrameAt(kT + 3)), 3);
  EXPECT_EQ(q.KeyFrameAt(kT - 1), nullptr);
  EXPECT_EQ(q.KeyFrameAt(kT + 4), nullptr);
}

TEST(FrameQueue, LaterKeyFrameOfTheSameSecondWins) {
  CFrameQueue q;
  Push(&q, Entry(kKey, kT, 0));
  Push(&q, Entry(kDelta, kT, 1));
  Push(&q, Entry(kKey, kT, 2));
  Push(&q, Entry(kDelta, kT + 1, 3));
  ASSERT_EQ(q.Seek(kT, 0), 1);
  EXPECT_EQ(Forward(&q), 2);
  EXPECT_EQ(Tag(q.KeyFrameAt(kT)), 2);
}

TEST(FrameQueue, UndatedKeyFrameIsFiledUnderTheLastValidSecond) {
  CFrameQueue q;
  Push(&q, Entry(kKey, kT, 0));
  Push(&q, Entry(kDelta, kT + 1, 1));
  Push(&q, Entry(kKey, 5, 2, /*dated=*/false));  // its own time field is meaningless
  Push(&q, Entry(kDelta, 5, 3, /*dated=*/false));
  EXPECT_EQ(q.LastTime(), kT + 1) << "undated entries do not move the last valid time";
  EXPECT_EQ(Tag(q.KeyFrameAt(kT + 1)), 2);
  EXPECT_EQ(Tag(q.KeyFrameAt(kT)), 0);
}

TEST(FrameQueue, SeekWithoutLaterDatedEntryClearsStopPosition) {
  CFrameQueue q;
  Push(&q, Entry(kKey, kT, 0));
  Push(&q, Entry(kDelta, kT + 5, 1));
  Push(&q, Entry(kKey, 0, 2, /*dated=*/false));  // filed under kT + 5
  Push(&q, Entry(kDelta, 0, 3, /*dated=*/false));
  ASSERT_EQ(q.Seek(kT, 0), 1);
  EXPECT_EQ(q.StopPos(), 0);
  ASSERT_EQ(q.Seek(kT + 5, 0), 1);
  EXPECT_EQ(q.Position(), 2);
  EXPECT_EQ(q.StopPos(), -1) << "no stale stop position from the previous Seek";
}

TEST(FrameQueue, FileWithoutDatesPlaysInOrderAndFindsNothingByTime) {
  CFrameQueue q;
  for (u32 i = 0; i < 30; ++i) Push(&q, Entry(i % 10 == 0 ? kKey : kDelta, 0, i, /*dated=*/false));
  Push(&q, Entry(kAudio, 0, 30, /*dated=*/false));
  EXPECT_EQ(q.LastTime(), 0u);
  EXPECT_EQ(q.FirstKeyTime(), 0u);
  for (u32 t : {0u, 1u, kT}) {
    EXPECT_EQ(q.Seek(t, 0), 0) << t;
    EXPECT_EQ(q.KeyFrameAt(t), nullptr) << t;
    EXPECT_EQ(q.PreviewSeek(t), 0) << t;
  }
  u64 start = 0, length = 0;
  EXPECT_EQ(q.CutRange(1, 2, &start, &length), 0);
  for (long long i = 0; i <= 30; ++i) ASSERT_EQ(Forward(&q), i);
  EXPECT_EQ(Forward(&q), -1);
  EXPECT_EQ(q.PeekType(), -1);
}

TEST(FrameQueue, SearchFarFromAnyKeyFrameAnswersAtOnce) {
  // A key-frame search that stepped back one second per lookup would take 2^31 steps here.
  CFrameQueue q;
  Push(&q, Entry(kKey, 1, 0));
  Push(&q, Entry(kDelta, 0x7FFFFFFFu, 1));
  EXPECT_EQ(Tag(q.KeyFrameAt(0x7FFFFFFEu)), 0);
  ASSERT_EQ(q.PreviewSeek(0x7FFFFFF0u), 1);
  EXPECT_EQ(q.PreviewPos(), 0);

  CFrameQueue late;
  Push(&late, Entry(kKey, 0x7FFFFF00u, 0));
  Push(&late, Entry(kDelta, 0x7FFFFFFFu, 1));
  EXPECT_EQ(late.PreviewSeek(0x7FFFFE00u), 0) << "nothing at or before the time";
  EXPECT_EQ(late.Seek(0x7FFFFE00u, 0), 0);
}

TEST(FrameQueue, PreviewCursorWalksFromTheKeyFrame) {
  CFrameQueue q;
  PushGroups(&q, 2);
  EXPECT_EQ(q.PreviewSeek(kT + 1), 0) << "must lie before the last valid time";
  ASSERT_EQ(q.PreviewSeek(kT), 1);
  for (long long i = 0; i < 20; ++i) ASSERT_EQ(Preview(&q), i);
  EXPECT_EQ(Preview(&q), -1);
  EXPECT_EQ(q.Position(), 0) << "preview does not move playback";
}

TEST(FrameQueue, CutRangeCoversKeyFrameToFrameAtOrAfterTheEnd) {
  CFrameQueue q;
  Push(&q, Entry(kKey, kT, 0));
  Push(&q, Entry(kDelta, kT, 1));
  Push(&q, Entry(kDelta, kT + 1, 2));
  Push(&q, Entry(kKey, kT + 2, 3));
  Push(&q, Entry(kDelta, kT + 2, 4));
  Push(&q, Entry(kDelta, kT + 3, 5));
  struct Case {
    u32 from, to;
    s32 result;
    u64 start, length;
  } cases[] = {
      {kT, kT + 2, 1, 0, 3100},      // up to the key frame of the end second
      {kT + 1, kT + 3, 1, 0, 5100},  // up to the first frame dated at or after the end
      {kT + 2, 0, 1, 3000, 2100},    // no end: up to the last entry
      {kT + 2, 1, 1, 3000, 2100},    // an end with no key frame before it: the last entry
      {0, kT + 2, 0, 0, 0},          // no start
      {kT - 1, kT + 2, 0, 0, 0},     // no key frame at or before the start
  };
  for (const Case& c : cases) {
    u64 start = 0, length = 0;
    ASSERT_EQ(q.CutRange(c.from, c.to, &start, &length), c.result) << c.from << " " << c.to;
    if (c.result == 0) continue;
    EXPECT_EQ(start, c.start) << c.from << " " << c.to;
    EXPECT_EQ(length, c.length) << c.from << " " << c.to;
  }
}

TEST(FrameQueue, CutRangeWithDatesRunningBackwardsFindsNoRange) {
  CFrameQueue q;
  Push(&q, Entry(kKey, kT + 5, 0));
  Push(&q, Entry(kDelta, kT + 5, 1));
  Push(&q, Entry(kKey, kT, 2));  // the clock was set back
  Push(&q, Entry(kDelta, kT, 3));
  u64 start = 0, length = 0;
  EXPECT_EQ(q.CutRange(kT, kT + 5, &start, &length), 0) << "the end would lie before the start";
  ASSERT_EQ(q.CutRange(kT + 5, kT, &start, &length), 1);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(length, 2100u);
}

TEST(FrameQueue, ClearLeavesNoCursorPastTheIndex) {
  CFrameQueue q;
  PushGroups(&q, 4);
  for (int i = 0; i < 38; ++i) ASSERT_NE(Forward(&q), -1);
  ASSERT_EQ(q.PreviewSeek(kT + 2), 1);
  ASSERT_EQ(q.Seek(kT + 3, 0), 1);
  ASSERT_NE(Backward(&q), -1);  // lastKeyPos 30, backward

  q.Clear();
  EXPECT_EQ(q.Count(), 0u);
  EXPECT_EQ(q.Position(), 0);
  EXPECT_EQ(q.PreviewPos(), 0);
  EXPECT_EQ(q.StopPos(), -1);
  EXPECT_EQ(q.LastTime(), 0u);
  EXPECT_EQ(q.FirstKeyTime(), 0u);
  EXPECT_EQ(q.PeekType(), -1);
  EXPECT_EQ(Preview(&q), -1);
  EXPECT_EQ(Backward(&q), -1);

  // A new, shorter index: no cursor reaches into the old one.
  Push(&q, Entry(kDelta, kT, 0));  // dropped again: the first key frame must come first
  PushGroups(&q, 1);
  EXPECT_EQ(q.Count(), 10u);
  EXPECT_EQ(Preview(&q), 0);
  EXPECT_EQ(Forward(&q), 0);
  for (int i = 1; i < 10; ++i) ASSERT_EQ(Backward(&q), i);
  EXPECT_EQ(Backward(&q), -1);
}

// Push on one thread while another delivers and a third holds key-frame
// pointers as GetKeyFrame hands them to a host (run under TSan too).
TEST(FrameQueue, PushWhileDeliveringFromAnotherThread) {
  constexpr u32 kCount = 20000;
  CFrameQueue q;
  std::thread producer([&] {
    for (u32 i = 0; i < kCount; ++i) {
      JQ_INDEX_ENTRY e = Entry(i % 25 == 0 ? kKey : (i % 3 == 0 ? kAudio : kDelta), kT + i / 25, i);
      e.info.width = i / 1000;  // a new description now and then
      q.Push(&e);
    }
  });
  std::vector<const JQ_INDEX_ENTRY*> keys;
  std::thread host([&] {
    for (u32 s = 0; s < kCount / 25; ++s) {
      const JQ_INDEX_ENTRY* key = nullptr;
      while ((key = q.KeyFrameAt(kT + s)) == nullptr) std::this_thread::yield();
      keys.push_back(key);
    }
  });
  u32 delivered = 0;
  while (delivered < kCount) {
    if (q.PeekType() == -1) {
      std::this_thread::yield();  // caught up with the producer
      continue;
    }
    JQ_INDEX_ENTRY e{};
    ASSERT_TRUE(q.TakeForward(&e));
    ASSERT_EQ(e.fileOffset, 1000ull * delivered);
    ASSERT_EQ(e.info.width, delivered / 1000);
    ++delivered;
  }
  producer.join();
  host.join();
  // Key-frame records handed out while the index grew are still the queue's
  // own, at the same addresses, read outside the lock.
  ASSERT_EQ(keys.size(), kCount / 25);
  for (u32 s = 0; s < keys.size(); ++s) {
    ASSERT_EQ(keys[s], q.KeyFrameAt(kT + s)) << s;
    EXPECT_EQ(keys[s]->fileOffset, 1000ull * 25 * s) << s;
  }
}

}  // namespace
