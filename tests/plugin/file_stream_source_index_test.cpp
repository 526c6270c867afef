// The index of an instance over its life: a StartIndex while a scan runs, an
// instance reused for other files, saved blocks smaller than the index, a
// resumed index and blocks that claim more entries than their file can hold.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "plugin/file_stream_source.h"
#include "plugin/saved_index.h"
#include "tests/plugin/file_stream_source_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zrav_writer.h"

namespace {

using namespace fsstest;
using namespace jqtest;

// A recording long enough that its scan is still running when the test acts
// (tens of thousands of entries), with the offsets of its frames.
Recording WriteLongRecording(const TempDir& dir, const std::string& name) {
  Recording r;
  r.path = dir.Path(name);
  std::FILE* f = std::fopen(r.path.c_str(), "wb");
  if (f == nullptr) return {};
  ZravStreamBuilder b(SmallFrames(true));
  while (b.TotalBytes() < (16u << 20)) {
    b.AppendVideo(250);
    if (!b.Drain(f)) break;
  }
  r.offsets = b.FrameOffsets();
  if (std::fclose(f) != 0) return {};
  return r;
}

bool WaitForEntries(CFileStreamSource* src, u32 n) {
  for (int i = 0; i < 60000 && src->Queue()->Count() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return src->Queue()->Count() >= n;
}

TEST(FileStreamSourceIndex, StartIndexWhileAScanRunsNeverEmptiesTheQueueItFills) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording longRec = WriteLongRecording(dir, "long.zrav");
  const Recording other = WriteRecording(dir, "other.zrav", SmallFrames(false), 20);
  ASSERT_FALSE(longRec.offsets.empty());
  struct Case {
    const char* name;
    const Recording* second;  // the file named for the second StartIndex
    std::vector<std::pair<u32, u32>> results;
    const std::vector<u64>* offsets;
  } cases[] = {
      // Already running: nothing changes, the one run indexes the whole file.
      {"the same file", &longRec, {{1, 1}}, &longRec.offsets},
      // The running scan is stopped (its end is reported) before the queue is emptied for the other file.
      {"another file", &other, {{1, 1}, {1, 1}}, &other.offsets},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingListener listener;
    CFileStreamSource src(nullptr);
    src.SetListener(&listener);
    ASSERT_EQ(src.SetFileName(longRec.path.c_str()), 1);
    ASSERT_EQ(src.StartIndex(), 1);
    ASSERT_TRUE(WaitForEntries(&src, 200));
    ASSERT_EQ(src.IndexFinished(), 0) << "the scan ended before the test could act";
    ASSERT_EQ(src.SetFileName(c.second->path.c_str()), 1);
    EXPECT_EQ(src.StartIndex(), 1);
    ASSERT_TRUE(listener.WaitForResults(c.results.size()));
    src.StopIndex();
    EXPECT_EQ(listener.Results(), c.results);
    EXPECT_EQ(QueueOffsets(&src), *c.offsets);
    EXPECT_EQ(SavedHead(SavedIndex(&src)).indexFinished, 1);
  }
}

// The same, from inside the sink's call while the scan runs: the entry being
// delivered must survive (a cleared queue would free it under the tick).
TEST(FileStreamSourceIndex, StartIndexFromInsideOnFrameWhileTheScanRunsChangesNothing) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteLongRecording(dir, "long.zrav");
  ASSERT_FALSE(rec.offsets.empty());
  ManualTimer timer;
  RecordingListener listener;
  RecordingSink sink;
  CFileStreamSource src(timer.core);
  s32 answer = -1;
  s32 finishedThen = -1;
  sink.onFrame = [&](const Delivered&) {
    if (sink.FrameCount() != 5) return;
    finishedThen = src.IndexFinished();
    answer = src.StartIndex();
  };
  src.SetListener(&listener);
  ASSERT_EQ(src.SetFileName(rec.path.c_str()), 1);
  ASSERT_EQ(src.StartIndex(), 1);
  ASSERT_TRUE(WaitForEntries(&src, 50));
  ASSERT_EQ(src.Start(&sink, 0), 0);
  timer.RunMs(1000, [&] { return sink.FrameCount() >= 10; });
  ASSERT_EQ(finishedThen, 0) << "the scan ended before the test could act";
  EXPECT_EQ(answer, 1);
  ASSERT_TRUE(listener.WaitForResults(1));
  timer.RunMs(200);
  src.Stop();
  src.StopIndex();
  EXPECT_EQ(listener.Results(), (std::vector<std::pair<u32, u32>>{{1, 1}}));
  EXPECT_EQ(QueueOffsets(&src), rec.offsets);
  std::vector<u64> delivered;
  for (const Delivered& d : sink.Frames()) delivered.push_back(d.offset);
  EXPECT_EQ(delivered, std::vector<u64>(rec.offsets.begin(), rec.offsets.begin() + delivered.size()));
}

TEST(FileStreamSourceIndex, AnInstanceReusedForAnotherFileForgetsTheSavedHead) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording a = WriteRecording(dir, "a.zrav", SmallFrames(true), 30);
  const Recording b = WriteRecording(dir, "b.zrav", SmallFrames(false), 10);
  const std::vector<u8> blockA = IndexAndSave(a.path);
  ASSERT_FALSE(blockA.empty());

  RecordingListener listener;
  CFileStreamSource src(nullptr);
  src.SetListener(&listener);
  ASSERT_EQ(src.SetFileName(a.path.c_str()), 1);
  ASSERT_EQ(src.SetIndex(blockA.data(), static_cast<u32>(blockA.size())), 1);
  ASSERT_EQ(src.StartIndex(), 1);  // accepted from within
  EXPECT_EQ(QueueOffsets(&src), a.offsets);

  ASSERT_EQ(src.SetFileName(b.path.c_str()), 1);
  ASSERT_EQ(src.StartIndex(), 1);
  ASSERT_TRUE(listener.WaitForResults(2));
  src.StopIndex();
  EXPECT_EQ(QueueOffsets(&src), b.offsets);

  // Back to A: the queue holds B's index, and nothing says it is A's.
  ASSERT_EQ(src.SetFileName(a.path.c_str()), 1);
  ASSERT_EQ(src.StartIndex(), 1);
  ASSERT_TRUE(listener.WaitForResults(3));
  src.StopIndex();
  EXPECT_EQ(listener.Results(), (std::vector<std::pair<u32, u32>>{{1, 0}, {1, 1}, {1, 1}}));
  EXPECT_EQ(QueueOffsets(&src), a.offsets);
}

TEST(FileStreamSourceIndex, ABlockOfFewerEntriesThanTheQueueIsSavedUnfinished) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteLongRecording(dir, "long.zrav");
  ASSERT_FALSE(rec.offsets.empty());
  RecordingListener listener;
  CFileStreamSource src(nullptr);
  src.SetListener(&listener);
  ASSERT_EQ(src.SetFileName(rec.path.c_str()), 1);
  ASSERT_EQ(src.StartIndex(), 1);
  ASSERT_TRUE(WaitForEntries(&src, 200));
  // Sized while indexing ran, read once it has finished.
  u32 size = 0;
  ASSERT_EQ(src.GetIndex(nullptr, &size), 1);
  ASSERT_TRUE(listener.WaitForResults(1));
  src.StopIndex();
  ASSERT_EQ(src.IndexFinished(), 1);
  std::vector<u8> block(size);
  ASSERT_EQ(src.GetIndex(block.data(), &size), 1);
  ASSERT_LT(SavedIndexEntryCount(block.size()), rec.offsets.size());
  EXPECT_EQ(SavedHead(block).indexFinished, 0);
  EXPECT_EQ(SavedHead(SavedIndex(&src)).indexFinished, 1) << "the whole queue is a finished index";

  // Loaded again, the rest of the file is indexed.
  RecordingListener next;
  CFileStreamSource reloaded(nullptr);
  ASSERT_TRUE(IndexFromSaved(&reloaded, &next, rec.path, block));
  EXPECT_EQ(QueueOffsets(&reloaded), rec.offsets);
}

TEST(FileStreamSourceIndex, PicturesIndexedAfterTheResumePointKeepTheirKeyFramesRate) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteRecording(dir, "clip.zrav", SmallFrames(true), 50);
  std::vector<u8> block = IndexAndSave(rec.path);
  ASSERT_FALSE(block.empty());
  // The first 12 entries under an unfinished head. The last entry of frameSubType
  // 0 among them is an audio frame, so the index resumes after the key frame.
  block.resize(EntryAt(12));
  PutU64(&block, kHeadIndexFinished, 0);
  JQ_FILE_DESC head{};
  std::vector<JQ_INDEX_ENTRY> entries;
  ASSERT_TRUE(DecodeSavedIndex(block.data(), block.size(), &head, &entries));
  size_t resume = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].info.frameSubType == 0) resume = i;
  }
  ASSERT_EQ(entries[resume].info.frameType, 2u) << "the fixture must resume at an audio frame";

  RecordingListener listener;
  CFileStreamSource src(nullptr);
  ASSERT_TRUE(IndexFromSaved(&src, &listener, rec.path, block));
  ASSERT_EQ(QueueOffsets(&src), rec.offsets);
  for (u32 i = 0; i < src.Queue()->Count(); ++i) {
    const JQ_FRAME_INFO f = QueueEntry(&src, i).info;
    if (f.frameType == 1) {
      EXPECT_EQ(f.frameRate, 25u) << i;
    }
  }
  JQ_FILE_DESC savedHead{};
  std::vector<JQ_INDEX_ENTRY> saved;
  const std::vector<u8> again = SavedIndex(&src);
  ASSERT_TRUE(DecodeSavedIndex(again.data(), again.size(), &savedHead, &saved));
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i].info.frameType == 1) {
      EXPECT_EQ(saved[i].info.frameRate, 25u) << i;
    }
  }
}

TEST(FileStreamSourceIndex, ABlockThatClaimsMoreEntriesThanItsFileHasBytesIsRefused) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteRecording(dir, "clip.zrav", SmallFrames(false), 3);
  const std::vector<u8> good = IndexAndSave(rec.path);
  ASSERT_EQ(good.size(), EntryAt(3));
  struct Case {
    const char* name;
    u64 fileSize;  // in the head
    s32 result;
  } cases[] = {
      {"the file's size", rec.bytes.size(), 1},
      {"as many bytes as entries", 3, 1},
      {"fewer bytes than entries", 2, 0},
      {"an empty file", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> block = good;
    PutU64(&block, 0, c.fileSize);
    CFileStreamSource src(nullptr);
    EXPECT_EQ(src.SetIndex(block.data(), static_cast<u32>(block.size())), c.result);
    EXPECT_EQ(src.Queue()->Count(), c.result == 1 ? 3u : 0u);
  }
}

// A head may claim any file size: the named file's own size bounds the entries too.
TEST(FileStreamSourceIndex, AHeadClaimingAHugeFileDoesNotLiftTheBoundOfTheNamedFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteRecording(dir, "clip.zrav", SmallFrames(false), 3);
  const std::vector<u8> good = IndexAndSave(rec.path);
  ASSERT_EQ(good.size(), EntryAt(3));
  // One more entry than the file has bytes, each a copy of the first.
  const size_t entries = rec.bytes.size() + 1;
  std::vector<u8> block(EntryAt(entries));
  std::copy(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(EntryAt(1)), block.begin());
  for (size_t i = 1; i < entries; ++i) {
    std::copy(good.begin() + static_cast<std::ptrdiff_t>(EntryAt(0)),
              good.begin() + static_cast<std::ptrdiff_t>(EntryAt(1)),
              block.begin() + static_cast<std::ptrdiff_t>(EntryAt(i)));
  }
  PutU64(&block, 0, u64{1} << 40);
  CFileStreamSource src(nullptr);
  ASSERT_EQ(src.SetFileName(rec.path.c_str()), 1);
  EXPECT_EQ(src.SetIndex(block.data(), static_cast<u32>(block.size())), 0);
  EXPECT_EQ(src.Queue()->Count(), 0u);
  // Without a named file only the head's claim bounds it.
  CFileStreamSource unnamed(nullptr);
  EXPECT_EQ(unnamed.SetIndex(block.data(), static_cast<u32>(block.size())), 1);
}

// 17.9 million entries of zeros behind the head of a 1.1 MiB recording (1.2 million
// in a 32-bit process, which has no 2 GiB of address space to spare: still more
// entries than the file has bytes): only the head is readable, so the block is
// refused before a single entry is looked at.
TEST(FileStreamSourceIndex, AHugeSparseBlockIsRefusedFromItsHeadAlone) {
  constexpr size_t kEntries = sizeof(void*) == 4 ? 1200000 : 17900000;
  constexpr size_t kBytes = kSavedDescBytes + kSavedEntryBytes * kEntries;
  static_assert(kBytes <= 0xFFFFFFFFu);
  // Address space for the whole block, memory for its first page only.
#if defined(_WIN32)
  void* block = VirtualAlloc(nullptr, kBytes, MEM_RESERVE, PAGE_NOACCESS);
  if (block == nullptr) GTEST_SKIP() << "no room for 2 GiB of address space in this process";
  ASSERT_NE(VirtualAlloc(block, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
#else
  const long page = ::sysconf(_SC_PAGESIZE);
  ASSERT_GT(page, 0);
  void* block = ::mmap(nullptr, kBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  ASSERT_EQ(::mprotect(block, static_cast<size_t>(page), PROT_READ | PROT_WRITE), 0);
#endif
  JQ_FILE_DESC head{};
  head.fileSize = 1153433;  // 1.1 MiB
  head.indexFinished = 1;
  EncodeFileDesc(head, static_cast<u8*>(block));
  CFileStreamSource src(nullptr);
  EXPECT_EQ(src.SetIndex(static_cast<const u8*>(block), static_cast<u32>(kBytes)), 0);
  EXPECT_EQ(src.Queue()->Count(), 0u);
#if defined(_WIN32)
  VirtualFree(block, 0, MEM_RELEASE);
#else
  ::munmap(block, kBytes);
#endif
}

}  // namespace
