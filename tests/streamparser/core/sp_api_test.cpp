// The six library functions and the handle table behind them.
#include "streamparser/core/sp_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "streamparser/core/file_analyzer.h"
#include "streamparser/core/handle_mgr.h"
#include "streamparser/core/stream_analyzer.h"

namespace {

constexpr u8 kFill = 0x11;  // forms no sync code of any format

// The block is built once, on first use. C++ makes that initialisation thread-safe, which matters
// because ManyThreadsCreateFeedAndClose calls this from eight threads at once.
const std::vector<u8>& FillBlock() {
  static const std::vector<u8> block(100000, kFill);
  return block;
}

TEST(SpApiHandles, OutOfRangeFreeAndWrongKindHandlesAreRejected) {
  const s32 closed = SP_CreateStream(0);
  ASSERT_NE(closed, 0);
  ASSERT_EQ(SP_Close(closed), 0);
  // Valid numbers run from 1 to kHandleCount - 1, with 0 kept as the failure value. So closed is
  // the one number here that lies in range, and it is refused because its slot is free.
  for (s32 h : {0, kHandleCount, -1, -kHandleCount, INT32_MIN, INT32_MAX, closed}) {
    SCOPED_TRACE(h);
    SP_FRAME_INFO rec;
    EXPECT_EQ(SP_InputData(h, FillBlock().data(), 16), SP_ERR_HANDLE);
    EXPECT_EQ(SP_GetOneFrame(h, &rec), SP_ERR_HANDLE);
    EXPECT_EQ(SP_ClearBuffer(h), SP_ERR_HANDLE);
    EXPECT_EQ(SP_Close(h), SP_ERR_HANDLE);
  }
  // A file handle is not a stream handle, but SP_Close takes any kind.
  const s32 file = CHandleMgr::Instance().Allocate(kKindFile, new CFileAnalyzer());
  // The analyzer goes straight into the table without a file being opened, so this checks only the
  // kind stored with the handle.
  ASSERT_NE(file, 0);
  EXPECT_EQ(SP_InputData(file, FillBlock().data(), 16), SP_ERR_HANDLE);
  EXPECT_EQ(SP_ClearBuffer(file), SP_ERR_HANDLE);
  EXPECT_EQ(SP_Close(file), 0);
}

TEST(SpApiHandles, TableHolds1023AndReusesTheLowestFreedNumber) {
  std::vector<s32> handles;
  for (s32 i = 0; i < kHandleCount - 1; ++i) {
    const s32 h = SP_CreateStream(0);
    ASSERT_NE(h, 0) << i;
    handles.push_back(h);
  }
  // Together these three checks prove that each number from 1 to kHandleCount - 1 was given out
  // exactly once: that many distinct values, with exactly those ends.
  EXPECT_EQ(std::set<s32>(handles.begin(), handles.end()).size(), handles.size());
  EXPECT_EQ(*std::min_element(handles.begin(), handles.end()), 1);
  EXPECT_EQ(*std::max_element(handles.begin(), handles.end()), kHandleCount - 1);
  EXPECT_EQ(SP_CreateStream(0), 0);
  EXPECT_EQ(SP_OpenFileIndex("/nonexistent/file", nullptr, nullptr), 0);

  ASSERT_EQ(SP_Close(500), 0);
  EXPECT_EQ(SP_CreateStream(0), 500);
  // 900 is freed before 7, yet 7 must come back first, so the slot that has been free longest gets
  // no preference.
  ASSERT_EQ(SP_Close(900), 0);
  ASSERT_EQ(SP_Close(7), 0);
  EXPECT_EQ(SP_CreateStream(0), 7);
  EXPECT_EQ(SP_CreateStream(0), 900);
  // The list is still accurate: 500, 7 and 900 were closed and then handed out again under the
  // same numbers, so each entry is open once.
  for (s32 h : handles) EXPECT_EQ(SP_Close(h), 0);
}

TEST(SpApiHandles, CreateRefusesAnExtraSizeThatOverflowsTheBuffer) {
  const s32 first = SP_CreateStream(0);
  ASSERT_NE(first, 0);
  ASSERT_EQ(SP_Close(first), 0);
  // The first value plus kExtraCapacity would wrap in 32 bits to kExtraCapacity - 1, which looks
  // like a usable size. The second gives a sum of INT32_MAX + 1, the smallest that no longer fits
  // an s32.
  for (u32 extra : {0xFFFFFFFFu, static_cast<u32>(INT32_MAX - CLogicData::kExtraCapacity) + 1}) {
    EXPECT_EQ(SP_CreateStream(extra), 0) << extra;
  }
  const s32 again = SP_CreateStream(0);
  EXPECT_EQ(again, first);  // no slot stayed taken
  EXPECT_EQ(SP_Close(again), 0);
}

TEST(SpApiStream, NewHandleAndBadArguments) {
  const s32 h = SP_CreateStream(0);
  ASSERT_NE(h, 0);
  SP_FRAME_INFO rec;
  EXPECT_EQ(SP_GetOneFrame(h, &rec), SP_ERR_NO_FRAME);
  EXPECT_EQ(SP_GetOneFrame(h, nullptr), SP_ERR_PARAM);
  EXPECT_EQ(SP_InputData(h, nullptr, 10), SP_ERR_PARAM);
  // 0x80000000 is one more than INT32_MAX and would turn negative as an s32 length. The block
  // holds only 100000 bytes, so the call has to refuse before it reads any data.
  EXPECT_EQ(SP_InputData(h, FillBlock().data(), 0x80000000u), SP_ERR_PARAM);
  EXPECT_EQ(SP_ClearBuffer(h), SP_OK);
  EXPECT_EQ(SP_Close(h), 0);
  EXPECT_EQ(SP_Close(h), SP_ERR_HANDLE);
}

// Unknown bytes are kept (15) until they overflow the carry-over buffer (12); then
// everything is dropped and the next block starts a fresh search.
TEST(SpApiStream, UnrecognisedBytesAnswer15ThenOverflowWith12) {
  for (u32 extra : {0u, 100000u}) {
    SCOPED_TRACE(extra);
    const s32 h = SP_CreateStream(extra);
    ASSERT_NE(h, 0);
    // An empty block on a new handle gets the same code as an overflow, although no bytes are
    // held. The count below still starts from an empty buffer.
    EXPECT_EQ(SP_InputData(h, nullptr, 0), SP_ERR_BUFFER_FULL);
    // The division rounds down to the whole blocks that fit the capacity, so one block more must
    // exceed it. An extra of 100000 therefore allows exactly one more block than an extra of 0.
    const s32 fitting = static_cast<s32>((extra + CLogicData::kExtraCapacity) / FillBlock().size());
    for (s32 i = 0; i < fitting; ++i) {
      EXPECT_EQ(SP_InputData(h, FillBlock().data(), 100000), SP_ERR_NEED_MORE) << i;
    }
    EXPECT_EQ(SP_InputData(h, FillBlock().data(), 100000), SP_ERR_BUFFER_FULL);
    // Had the earlier blocks survived the overflow, this one would overflow as well.
    EXPECT_EQ(SP_InputData(h, FillBlock().data(), 100000), SP_ERR_NEED_MORE);
    SP_FRAME_INFO rec;
    EXPECT_EQ(SP_GetOneFrame(h, &rec), SP_ERR_NO_FRAME);
    EXPECT_EQ(SP_Close(h), 0);
  }
}

// A call in progress holds a reference: closing marks the handle closing, later
// calls and closes fail with 1, and the call's own release destroys the analyzer.
TEST(SpApiClose, CloseWhileACallHoldsTheAnalyzer) {
  CHandleMgr& table = CHandleMgr::Instance();
  const s32 h = SP_CreateStream(0);
  ASSERT_NE(h, 0);
  // Acquire by hand plays the part of a library call in progress. It must be paired with exactly
  // one Release, which comes after the handle has been closed.
  auto* inUse = static_cast<CStreamAnalyzer*>(table.Acquire(h, kKindStream));
  ASSERT_NE(inUse, nullptr);
  EXPECT_EQ(SP_Close(h), 0);
  EXPECT_EQ(SP_InputData(h, FillBlock().data(), 16), SP_ERR_HANDLE);
  EXPECT_EQ(SP_Close(h), SP_ERR_HANDLE);
  EXPECT_EQ(table.Acquire(h, kKindStream), nullptr);
  EXPECT_EQ(inUse->InputData(FillBlock().data(), 16), SP_ERR_NEED_MORE);  // still alive
  const s32 other = SP_CreateStream(0);
  EXPECT_NE(other, h);             // the number is still taken
  EXPECT_EQ(table.Release(h), 0);  // last reference: destroyed, slot free
  EXPECT_EQ(SP_InputData(h, FillBlock().data(), 16), SP_ERR_HANDLE);
  EXPECT_EQ(table.Release(h), SP_ERR_HANDLE);
  EXPECT_EQ(SP_Close(other), 0);
  const s32 reused = SP_CreateStream(0);
  // h was the lowest free number at the start, so once its slot is really free again it must be
  // the next one given out.
  EXPECT_EQ(reused, h);
  EXPECT_EQ(SP_Close(reused), 0);
}

TEST(SpApiClose, CloseFromAnotherThreadDuringACall) {
  CHandleMgr& table = CHandleMgr::Instance();
  const s32 h = SP_CreateStream(0);
  ASSERT_NE(h, 0);
  // The two promises fix the order: the caller acquires, this thread closes, and only then does
  // the caller feed data. Without them the close could come before the Acquire, which would then
  // return null.
  std::promise<void> acquired, closed;
  std::future<void> closedDone = closed.get_future();
  s32 resultInCall = -1;
  std::thread caller([&] {
    auto* a = static_cast<CStreamAnalyzer*>(table.Acquire(h, kKindStream));
    acquired.set_value();
    closedDone.wait();
    resultInCall = a->InputData(FillBlock().data(), 100000);
    table.Release(h);
  });
  acquired.get_future().wait();
  EXPECT_EQ(SP_Close(h), 0);
  EXPECT_EQ(SP_Close(h), SP_ERR_HANDLE);
  closed.set_value();
  // resultInCall is a plain variable written by the other thread, so it may be read only after
  // this join.
  caller.join();
  EXPECT_EQ(resultInCall, SP_ERR_NEED_MORE);
  EXPECT_EQ(SP_InputData(h, FillBlock().data(), 16), SP_ERR_HANDLE);
}

// Real calls racing a close: every call either ran on the live analyzer or failed with 1,
// and once one failed all later ones do.
TEST(SpApiClose, FeedingThreadSeesCloseAsHandleErrors) {
  const s32 h = SP_CreateStream(0);
  ASSERT_NE(h, 0);
  std::atomic<bool> started{false};
  std::vector<s32> results;
  std::thread feeder([&] {
    for (int i = 0; i < 2000; ++i) {
      // All 2000 blocks of 64 bytes may arrive before the close, 128000 bytes in total. That has
      // to fit the carry-over capacity, or an overflow code would appear among the results.
      results.push_back(SP_InputData(h, FillBlock().data(), 64));
      SP_FRAME_INFO rec;
      SP_GetOneFrame(h, &rec);
      started = true;
    }
  });
  while (!started) std::this_thread::yield();
  EXPECT_EQ(SP_Close(h), 0);
  feeder.join();
  // The flag never goes back to false, so a success after the first handle error fails the test.
  // If the feeder finishes before the close, no handle error appears, and that is accepted too.
  bool closedSeen = false;
  for (s32 r : results) {
    if (r == SP_ERR_HANDLE) closedSeen = true;
    EXPECT_EQ(r, closedSeen ? SP_ERR_HANDLE : SP_ERR_NEED_MORE);
  }
}

TEST(SpApiClose, ManyThreadsCreateFeedAndClose) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const s32 h = SP_CreateStream(0);
        // Each thread has at most one handle open while its calls succeed, so eight slots are
        // enough and a full table cannot explain a 0 here.
        if (h == 0 || SP_InputData(h, FillBlock().data(), 1000) != SP_ERR_NEED_MORE || SP_Close(h) != 0) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

std::atomic<int> g_callbacks{0};
s32 JQ_STDCALL CountCallback(void*, SP_FRAME_INFO*, SP_INDEX_INFO*, s32, void*) {
  ++g_callbacks;
  return 0;
}

TEST(SpApiFile, MissingFileReturns0AndNoCallback) {
  // The counter is global to the test process, so it is cleared before use.
  g_callbacks = 0;
  EXPECT_EQ(SP_OpenFileIndex("/nonexistent/dir/file.bin", CountCallback, nullptr), 0);
  EXPECT_EQ(SP_OpenFileIndex(nullptr, CountCallback, nullptr), 0);
  EXPECT_EQ(g_callbacks.load(), 0);
  // No slot stayed taken.
  const s32 h = SP_CreateStream(0);
  const s32 next = SP_CreateStream(0);
  EXPECT_EQ(next, h + 1);
  SP_Close(h);
  SP_Close(next);
}

// Closing the number of a file handle while it is still starting must not free it mid-start.
TEST(SpApiFile, CloseRacingAFailingOpenIsSafe) {
  std::atomic<bool> done{false};
  std::thread closer([&] {
    while (!done) {
      // The lowest free number is handed out first, so with no other handles open the failing
      // opens below use numbers in this small range. Results are ignored because many of these
      // closes hit a free slot.
      for (s32 h = 1; h <= 4; ++h) SP_Close(h);
    }
  });
  // Whichever thread gets to the slot first, the open must still report 0, because the file does
  // not exist.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(SP_OpenFileIndex("/nonexistent/file", CountCallback, nullptr), 0);
  done = true;
  closer.join();
}

}  // namespace
