// The file source instance: naming, indexing, time range, saved index and export,
// driven directly on ZRAV recordings written by the fixture writer.
#include "plugin/file_stream_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin/saved_index.h"
#include "tests/plugin/file_stream_source_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zrav_writer.h"

namespace {

using namespace fsstest;
using namespace jqtest;

// Drives the instance calls directly and checks their results, the queue and what the listener was
// told. The usual path is SetFileName, then optionally SetIndex with a saved block, then
// StartIndex, which either accepts the block at once or scans the file on another thread; the
// tests wait for the result and call StopIndex before they inspect the queue. Saved blocks are a
// 40-byte head followed by 120-byte entries, and many tests alter those bytes to steer the source.
// No media timer is needed, so the sources here are built with a null core.
TEST(FileStreamSource, IndexesARecordingThroughTheInstance) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteRecording(dir, "clip.zrav", ZravSampleOptions(), 100);
  RecordingListener listener;
  CFileStreamSource src(nullptr);
  ASSERT_TRUE(IndexFile(&src, &listener, rec.path));
  src.StopIndex();

  EXPECT_EQ(listener.Ranges(), (std::vector<std::pair<u32, u32>>{{kT, kT + 3}}));
  EXPECT_EQ(listener.Results(), (std::vector<std::pair<u32, u32>>{{1, 1}}));
  EXPECT_EQ(QueueOffsets(&src), rec.offsets);
  EXPECT_EQ(src.IndexFinished(), 1);
  u32 start = 0;
  u32 end = 0;
  ASSERT_EQ(src.GetTimeRange(&start, &end), 1);
  EXPECT_EQ(start, kT);
  EXPECT_EQ(end, kT + 3);
  // The descriptions come from delivered frames, not from the index.
  JQ_FRAME_INFO info{};
  EXPECT_EQ(src.GetVideoInfo(&info), 0);
  EXPECT_EQ(src.GetAudioInfo(&info), 0);
  // Non-key pictures carry the rate of the key frame before them.
  for (u32 i = 0; i < src.Queue()->Count(); ++i) {
    const JQ_FRAME_INFO f = QueueEntry(&src, i).info;
    if (f.frameType == 1) {
      EXPECT_EQ(f.frameRate, 25u) << i;
    }
  }
  const JQ_INDEX_ENTRY* key = src.GetKeyFrame(kT + 2);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->info.frameType == 1 && key->info.frameSubType == 0);
  EXPECT_EQ(key->time, kT + 2);
  EXPECT_EQ(src.GetKeyFrame(kT + 10), nullptr);
}

TEST(FileStreamSource, CallsWithoutAPathFailCleanly) {
  CFileStreamSource src(nullptr);
  // With no path held yet a null name fails; once a path is held the same call succeeds and keeps
  // it.
  EXPECT_EQ(src.SetFileName(nullptr), 0);
  EXPECT_EQ(src.GetFileName(), nullptr);
  EXPECT_EQ(src.StartIndex(), 0);
  // Two return conventions meet here: Start and Seek give 0 for success and a negative number for
  // failure, while calls such as StartIndex and SetFileName give 1 and 0.
  EXPECT_EQ(src.Start(nullptr, 0), -1);
  EXPECT_EQ(src.StartIndexExport(), 0);
  EXPECT_EQ(src.CutFile(1, 2, "/nonexistent/out"), 0);
  EXPECT_EQ(src.Seek(nullptr), -1);
  JQ_DATETIME when{2017, 7, 3, 11, 10, 37};
  EXPECT_EQ(src.Seek(&when), -1);  // empty index
  u32 a = 0;
  u32 b = 0;
  EXPECT_EQ(src.GetTimeRange(&a, &b), 0);
  EXPECT_EQ(src.GetTimeRange(nullptr, nullptr), 0);
  EXPECT_EQ(src.GetKeyFrame(kT), nullptr);
  EXPECT_EQ(src.StartPreview(1, 2, 0, nullptr), 0);
  // The stop calls for preview, index and export succeed when nothing is running, so a host may
  // call them without keeping track.
  EXPECT_EQ(src.StopPreview(), 1);
  EXPECT_EQ(src.StopIndex(), 1);
  EXPECT_EQ(src.StopIndexExport(), 1);
  EXPECT_EQ(src.Stop(), 0);
  EXPECT_EQ(src.GetStreamKind(), 2);
  EXPECT_EQ(src.GetSourceStream(), static_cast<IJQSourceStream*>(&src));
}

TEST(FileStreamSource, SetFileNameKeepsOrReplacesThePath) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteRecording(dir, "a.zrav", SmallFrames(false), 30);
  const Recording other = WriteRecording(dir, "b.zrav", SmallFrames(false), 10);
  CFileStreamSource src(nullptr);
  RecordingListener listener;
  ASSERT_TRUE(IndexFile(&src, &listener, rec.path));
  src.StopIndex();
  const u32 count = src.Queue()->Count();
  EXPECT_EQ(src.SetFileName(nullptr), 1);  // keeps the held path
  EXPECT_EQ(std::string(src.GetFileName()), rec.path);
  EXPECT_EQ(src.SetFileName(rec.path.c_str()), 1);  // same name: the queue stays
  EXPECT_EQ(src.Queue()->Count(), count);
  EXPECT_EQ(src.SetFileName(other.path.c_str()), 1);
  EXPECT_EQ(std::string(src.GetFileName()), other.path);
  // The queue still describes the former file at this point. It is replaced when the next index
  // run starts, not when the name changes.
  EXPECT_EQ(src.Queue()->Count(), count);  // naming alone does not touch the index
}

TEST(FileStreamSource, ASecondStartIndexAfterAnEndedRunIndexesTheNextFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording first = WriteRecording(dir, "first.zrav", SmallFrames(true), 50);
  const Recording second = WriteRecording(dir, "second.zrav", SmallFrames(false), 20);
  RecordingListener listener;
  CFileStreamSource src(nullptr);
  ASSERT_TRUE(IndexFile(&src, &listener, first.path));
  EXPECT_EQ(QueueOffsets(&src), first.offsets);
  // No StopIndex in between: the host simply opens the next file.
  ASSERT_TRUE(IndexFile(&src, &listener, second.path));
  src.StopIndex();
  // One result for each run, both from a scan: the second number is 1 after a scan and 0 when a
  // saved index is accepted as it is.
  EXPECT_EQ(listener.Results(), (std::vector<std::pair<u32, u32>>{{1, 1}, {1, 1}}));
  // The entries of the first file must be gone, or the second run would have been appended to
  // them.
  EXPECT_EQ(QueueOffsets(&src), second.offsets);
}

TEST(FileStreamSource, ARecordingWithoutPicturesHasNoTimeRange) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ZravStreamBuilder b(SmallFrames(false));
  // Bytes without a frame: the scan runs to the end of the file and finds nothing to index.
  b.AppendGarbage(5000);
  const std::string path = dir.Write("garbage.zrav", b.Take());
  RecordingListener listener;
  CFileStreamSource src(nullptr);
  src.SetListener(&listener);
  ASSERT_EQ(src.SetFileName(path.c_str()), 1);
  ASSERT_EQ(src.StartIndex(), 1);
  // A run that finds nothing still reports its result, so a waiting host is not left hanging.
  ASSERT_TRUE(listener.WaitForResults(1));
  src.StopIndex();
  u32 a = 0;
  u32 b2 = 0;
  EXPECT_EQ(src.GetTimeRange(&a, &b2), 0);
  EXPECT_EQ(src.Queue()->Count(), 0u);
}

// ---- saved index ----

TEST(FileStreamSourceSavedIndex, AFinishedIndexOfTheSameFileIsUsedWithoutScanning) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteRecording(dir, "clip.zrav", SmallFrames(true), 60);
  std::vector<u8> block = IndexAndSave(rec.path);
  ASSERT_FALSE(block.empty());
  // For example, 60 entries would make 40 + 60 * 120 = 7240 bytes.
  ASSERT_EQ(block.size(), kSavedDescBytes + kSavedEntryBytes * rec.offsets.size());
  EXPECT_EQ(SavedHead(block).indexFinished, 1);
  EXPECT_EQ(SavedHead(block).startTime, kT);

  RecordingListener listener;
  CFileStreamSource src(nullptr);
  src.SetListener(&listener);
  ASSERT_EQ(src.SetFileName(rec.path.c_str()), 1);
  // SetIndex only loads the block. Whether it fits the file is decided in StartIndex, which
  // compares the saved head with the file on disk.
  ASSERT_EQ(src.SetIndex(block.data(), static_cast<u32>(block.size())), 1);
  ASSERT_EQ(src.StartIndex(), 1);
  // Reported from inside the call, and nothing later.
  EXPECT_EQ(listener.Results(), (std::vector<std::pair<u32, u32>>{{1, 0}}));
  EXPECT_EQ(listener.Ranges(), (std::vector<std::pair<u32, u32>>{{kT, SavedHead(block).endTime}}));
  src.StopIndex();
  // StopIndex must not report a second result for a run that never started a scan.
  EXPECT_EQ(listener.Results().size(), 1u);
  EXPECT_EQ(QueueOffsets(&src), rec.offsets);
  // Saved again, the block is the same.
  EXPECT_EQ(SavedIndex(&src), block);
}

TEST(FileStreamSourceSavedIndex, AChangedFileIsIndexedAnew) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteRecording(dir, "clip.zrav", SmallFrames(false), 40);
  std::vector<u8> block = IndexAndSave(rec.path);
  ASSERT_FALSE(block.empty());
  struct Case {
    const char* name;
    // Position in the saved head of a field that identifies the file. Changing any one of the
    // three must be enough to have the block refused.
    size_t at;
    u64 value;
  } cases[] = {
      {"size", 0, rec.bytes.size() + 1},
      {"write time", kHeadModifyTime, 12345},
      {"create time", 24, 12345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> changed = block;
    PutU64(&changed, c.at, c.value);
    RecordingListener listener;
    CFileStreamSource src(nullptr);
    ASSERT_TRUE(IndexFromSaved(&src, &listener, rec.path, changed));
    // The 1 in second place shows that the file was scanned, although the block was marked as
    // finished.
    EXPECT_EQ(listener.Results(), (std::vector<std::pair<u32, u32>>{{1, 1}}));
    EXPECT_EQ(QueueOffsets(&src), rec.offsets);  // the loaded entries were dropped, not doubled
  }
}

TEST(FileStreamSourceSavedIndex, AnUnfinishedIndexLoadsUpToItsLastKeyFrameAndResumes) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec =
      WriteRecording(dir, "clip.zrav", SmallFrames(false, /*gop=*/6), 40);  // keys 0, 6, 12...
  std::vector<u8> block = IndexAndSave(rec.path);
  ASSERT_FALSE(block.empty());
  // The first 10 entries under an unfinished head: the last key frame is entry 6.
  block.resize(EntryAt(10));
  PutU64(&block, kHeadIndexFinished, 0);

  RecordingListener listener;
  CFileStreamSource src(nullptr);
  src.SetListener(&listener);
  ASSERT_EQ(src.SetFileName(rec.path.c_str()), 1);
  ASSERT_EQ(src.SetIndex(block.data(), static_cast<u32>(block.size())), 1);
  // Entries 6 to 9 are dropped although they were saved. The scan resumes at key frame 6 and finds
  // them again, so keeping them would list them twice.
  EXPECT_EQ(QueueOffsets(&src), std::vector<u64>(rec.offsets.begin(), rec.offsets.begin() + 6));
  EXPECT_EQ(src.ResumeOffset(), rec.offsets[6]);
  EXPECT_EQ(src.IndexFinished(), 0);

  ASSERT_EQ(src.StartIndex(), 1);
  ASSERT_TRUE(listener.WaitForResults(1));
  src.StopIndex();
  EXPECT_EQ(listener.Results(), (std::vector<std::pair<u32, u32>>{{1, 1}}));
  // The range came from the saved head (inside StartIndex), not from a new scan.
  EXPECT_EQ(listener.Ranges().size(), 1u);
  // Every frame once: nothing before the resume point is indexed a second time.
  EXPECT_EQ(QueueOffsets(&src), rec.offsets);
  // The resumed scan reached the end of the file, so a block saved now counts as finished and can
  // be accepted without a scan.
  EXPECT_EQ(SavedHead(SavedIndex(&src)).indexFinished, 1);
}

TEST(FileStreamSourceSavedIndex, TheResumePointIsTakenAmongTheEntriesKept) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec =
      WriteRecording(dir, "clip.zrav", SmallFrames(false, /*gop=*/3), 9);  // I P P I P P I P P
  std::vector<u8> full;
  {
    RecordingListener listener;
    CFileStreamSource first(nullptr);
    ASSERT_TRUE(IndexFile(&first, &listener, rec.path));
    first.StopIndex();
    full = SavedIndex(&first);
  }
  ASSERT_EQ(full.size(), EntryAt(9));
  // Builds a block from chosen entries under an unfinished head, which makes SetIndex look for a
  // resume point.
  auto entries = [&](std::vector<size_t> pick) {
    std::vector<u8> block(full.begin(), full.begin() + kSavedDescBytes);
    PutU64(&block, kHeadIndexFinished, 0);
    // Entry i occupies the bytes from EntryAt(i) up to EntryAt(i + 1), so entry 2 is bytes 280 to
    // 399.
    for (size_t i : pick) block.insert(block.end(), full.begin() + EntryAt(i), full.begin() + EntryAt(i + 1));
    return block;
  };
  {
    // P P I P I P: the two leading pictures are dropped, so the last key frame
    // is the fourth kept entry, not the fifth given.
    const std::vector<u8> block = entries({1, 2, 3, 4, 6, 7});
    CFileStreamSource src(nullptr);
    ASSERT_EQ(src.SetIndex(block.data(), static_cast<u32>(block.size())), 1);
    // Entries 1 and 2 have no key frame before them and are dropped; 6 is the last key frame and
    // is left to the scan with 7. That leaves 3 and 4. A position counted before the drop would
    // cut in the wrong place.
    EXPECT_EQ(QueueOffsets(&src), (std::vector<u64>{rec.offsets[3], rec.offsets[4]}));
    EXPECT_EQ(src.ResumeOffset(), rec.offsets[6]);
  }
  {
    // Only pictures that need a key frame before them: nothing to resume from.
    const std::vector<u8> block = entries({1, 2, 4});
    CFileStreamSource src(nullptr);
    // With no key frame the block is refused as a whole, and the source stays as if SetIndex had
    // not been called.
    EXPECT_EQ(src.SetIndex(block.data(), static_cast<u32>(block.size())), 0);
    EXPECT_EQ(src.Queue()->Count(), 0u);
    EXPECT_EQ(src.ResumeOffset(), 0u);
    u32 a = 0;
    u32 b = 0;
    EXPECT_EQ(src.GetTimeRange(&a, &b), 0);  // the head was not taken either
  }
}

TEST(FileStreamSourceSavedIndex, AStoppedRunSavesAnUnfinishedHead) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteRecording(dir, "clip.zrav", SmallFrames(false), 30);
  CFileStreamSource src(nullptr);
  ASSERT_EQ(src.SetFileName(rec.path.c_str()), 1);
  // The end-of-index call of a run that was asked to stop (StopIndex sets the
  // scanner's stop before the analyzer's final call comes).
  src.StopIndex();
  // Called by hand to fix the order of events: the stop comes first, the final call of the run
  // second. With a real scan the order would depend on timing.
  src.OnIndexDone();
  EXPECT_EQ(src.IndexFinished(), 1);  // the instance counts the run as ended
  // GetIndex refuses to save a head without entries, so one is added to make a block. A zero
  // subtype marks it as a key frame.
  JQ_INDEX_ENTRY key{};
  key.info.frameType = 1;
  key.info.frameLength = 10;
  src.OnIndexEntry(&key);
  // IndexFinished and the saved head differ on purpose. The run is over for the instance, but the
  // block must not claim to cover the whole file, or a later load would skip the rest.
  EXPECT_EQ(SavedHead(SavedIndex(&src)).indexFinished, 0);
}

TEST(FileStreamSourceSavedIndex, StoppingARealRunLeavesTheRestToBeIndexedLater) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("long.zrav");
  // 64 MiB, so that the stop below has a good chance of coming before the scan is through.
  ASSERT_TRUE(WriteZravFile(path, SmallFrames(true), 64u << 20));
  RecordingListener listener;
  CFileStreamSource src(nullptr);
  src.SetListener(&listener);
  ASSERT_EQ(src.SetFileName(path.c_str()), 1);
  ASSERT_EQ(src.StartIndex(), 1);
  while (src.Queue()->Count() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  src.StopIndex();
  // A fast machine may finish the file first. That is no error but leaves nothing to test, so the
  // case is skipped. The count is checked first because an empty queue cannot be saved.
  if (listener.Results().size() == 1 && src.Queue()->Count() > 0 &&
      SavedHead(SavedIndex(&src)).indexFinished == 1) {
    GTEST_SKIP() << "the whole file was indexed before the stop";
  }
  // A stopped run reports the same result as a complete one. Only the unfinished flag in the saved
  // head tells them apart.
  ASSERT_EQ(listener.Results(), (std::vector<std::pair<u32, u32>>{{1, 1}}));
  const std::vector<u8> block = SavedIndex(&src);
  EXPECT_EQ(SavedHead(block).indexFinished, 0);

  // Loaded again, the index continues from its last key frame to the end.
  RecordingListener next;
  CFileStreamSource resumed(nullptr);
  ASSERT_TRUE(IndexFromSaved(&resumed, &next, path, block));
  EXPECT_EQ(SavedHead(SavedIndex(&resumed)).indexFinished, 1);
  // The writer did not hand back offsets for this file, so an uninterrupted scan serves as the
  // reference. Equal lists mean no frame was lost or doubled at the joint.
  CFileStreamSource whole(nullptr);
  RecordingListener wl;
  ASSERT_TRUE(IndexFile(&whole, &wl, path));
  whole.StopIndex();
  EXPECT_EQ(QueueOffsets(&resumed), QueueOffsets(&whole));
}

TEST(FileStreamSourceSavedIndex, GetIndexChecksTheSize) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  CFileStreamSource src(nullptr);
  u32 size = 0;
  EXPECT_EQ(src.GetIndex(nullptr, nullptr), 0);
  // A null buffer asks for the size needed, here the head alone.
  ASSERT_EQ(src.GetIndex(nullptr, &size), 1);
  EXPECT_EQ(size, 40u);
  std::vector<u8> buffer(1000, 0xEE);
  EXPECT_EQ(src.GetIndex(buffer.data(), &size), 0);  // a head alone is no saved index

  const Recording rec = WriteRecording(dir, "clip.zrav", SmallFrames(false), 3);
  RecordingListener listener;
  ASSERT_TRUE(IndexFile(&src, &listener, rec.path));
  src.StopIndex();
  ASSERT_EQ(src.Queue()->Count(), 3u);
  ASSERT_EQ(src.GetIndex(nullptr, &size), 1);
  EXPECT_EQ(size, 40u + 3 * 120);
  struct Case {
    // The size must be the head plus one or more whole entries, and no more than the queue holds.
    // 160, 280 and 400 fit three entries; 520 would need a fourth and is refused.
    u32 size;
    s32 result;
  } cases[] = {{39, 0},           {40, 0},  {41, 0},  {159, 0}, {161, 0},
               {40 + 4 * 120, 0}, {160, 1}, {280, 1}, {400, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The fill value makes stray writes visible, both after a refused call and behind the end of
    // an accepted one.
    std::vector<u8> out(1000, 0xEE);
    u32 n = c.size;
    EXPECT_EQ(src.GetIndex(out.data(), &n), c.result);
    if (c.result == 0) {
      EXPECT_EQ(out, std::vector<u8>(1000, 0xEE));  // nothing written
    } else {
      JQ_FILE_DESC desc{};
      std::vector<JQ_INDEX_ENTRY> entries;
      ASSERT_TRUE(DecodeSavedIndex(out.data(), c.size, &desc, &entries));
      // A smaller buffer gets the first entries only: size 280 gives (280 - 40) / 120 = 2.
      ASSERT_EQ(entries.size(), (c.size - 40) / 120);
      for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].fileOffset, rec.offsets[i]);
      // The first byte after the given size must be untouched.
      EXPECT_EQ(out[c.size], 0xEE);
    }
  }
}

TEST(FileStreamSourceSavedIndex, SetIndexChecksTheSize) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteRecording(dir, "clip.zrav", SmallFrames(false), 3);
  std::vector<u8> block = IndexAndSave(rec.path);
  ASSERT_FALSE(block.empty());
  ASSERT_EQ(block.size(), 400u);
  struct Case {
    // Sizes up to 120 are refused. Above that, only whole entries count: 121 gives (121 - 40) /
    // 120 = 0, a head without entries, and 399 gives 359 / 120 = 2, with the rest ignored.
    u32 size;
    s32 result;
    u32 entries;
  } cases[] = {{0, 0, 0},   {40, 0, 0},  {120, 0, 0}, {121, 1, 0},
               {159, 1, 0}, {160, 1, 1}, {399, 1, 2}, {400, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    RecordingListener listener;
    CFileStreamSource src(nullptr);
    src.SetListener(&listener);
    ASSERT_EQ(src.SetFileName(rec.path.c_str()), 1);
    EXPECT_EQ(src.SetIndex(block.data(), c.size), c.result);
    EXPECT_EQ(src.Queue()->Count(), c.entries);
    u32 start = 0;
    u32 end = 0;
    // A refused block must leave no time range behind, so the result of this call follows that of
    // SetIndex.
    EXPECT_EQ(src.GetTimeRange(&start, &end), c.result);
    if (c.result == 1) {
      EXPECT_EQ(start, kT);
      // The head was taken: it fits the file, so StartIndex accepts it at once.
      ASSERT_EQ(src.StartIndex(), 1);
      EXPECT_EQ(listener.Results(), (std::vector<std::pair<u32, u32>>{{1, 0}}));
    }
  }
  // Into a queue that holds entries: refused.
  CFileStreamSource src(nullptr);
  ASSERT_EQ(src.SetIndex(block.data(), 400), 1);
  // Loading twice would append a second copy of the entries, so a queue in use refuses the block
  // and keeps its three.
  EXPECT_EQ(src.SetIndex(block.data(), 400), 0);
  EXPECT_EQ(src.SetIndex(nullptr, 400), 0);
  EXPECT_EQ(src.Queue()->Count(), 3u);
}

// ---- export ----

TEST(FileStreamSourceExport, HandsOverEveryEntryWithItsBytes) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteRecording(dir, "clip.zrav", ZravSampleOptions(), 60);
  RecordingListener listener;
  listener.file = &rec.bytes;
  CFileStreamSource src(nullptr);
  ASSERT_TRUE(IndexFile(&src, &listener, rec.path));
  src.StopIndex();
  ASSERT_EQ(src.StartIndexExport(), 1);
  // Export runs on its own thread. Waiting for the full count before the stop keeps
  // StopIndexExport from cutting it short.
  ASSERT_TRUE(listener.WaitForExports(rec.offsets.size()));
  src.StopIndexExport();
  const std::vector<Exported> out = listener.ExportedFrames();
  ASSERT_EQ(out.size(), rec.offsets.size());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].entry.fileOffset, rec.offsets[i]) << i;
    EXPECT_TRUE(out[i].bytesMatch) << i;
    EXPECT_TRUE(out[i].payloadInside) << i;
    EXPECT_EQ(out[i].isLast, i + 1 == out.size() ? 1u : 0u) << i;
  }
  // A second export after the first has ended runs again.
  ASSERT_EQ(src.StartIndexExport(), 1);
  // The listener keeps the frames of both runs, so the second export is complete at twice the
  // number of entries.
  ASSERT_TRUE(listener.WaitForExports(2 * rec.offsets.size()));
  src.StopIndexExport();
}

TEST(FileStreamSourceExport, StopEndsItPromptly) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteRecording(dir, "clip.zrav", SmallFrames(true), 500);
  RecordingListener listener;
  CFileStreamSource src(nullptr);
  ASSERT_TRUE(IndexFile(&src, &listener, rec.path));
  src.StopIndex();
  // Slows each export call by 2 ms. With at least 500 entries the run takes a second or more, and
  // the stop after about five lands well inside it. Set before the start, because the export
  // thread calls it.
  listener.onExport = [](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  ASSERT_EQ(src.StartIndexExport(), 1);
  ASSERT_TRUE(listener.WaitForExports(5));
  // A start during a running export reports success and leaves that export going instead of
  // beginning a second one.
  EXPECT_EQ(src.StartIndexExport(), 1);  // already running
  src.StopIndexExport();
  const size_t n = listener.ExportedFrames().size();
  // Fewer than half the entries means the stop broke off the run rather than waiting for it to
  // finish.
  EXPECT_LT(n, rec.offsets.size() / 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(listener.ExportedFrames().size(), n);  // nothing after the stop returned
}

// ---- lifetime ----

TEST(FileStreamSource, DestroyingStopsIndexingAndExport) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("long.zrav");
  ASSERT_TRUE(WriteZravFile(path, SmallFrames(true), 8u << 20));
  RecordingListener listener;
  {
    auto* src = new CFileStreamSource(nullptr);
    src->SetListener(&listener);
    ASSERT_EQ(src->SetFileName(path.c_str()), 1);
    ASSERT_EQ(src->StartIndex(), 1);
    while (src->Queue()->Count() < 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Export begins while the index is still being built, so two background jobs are normally
    // active when the object goes away.
    ASSERT_EQ(src->StartIndexExport(), 1);
    // Called through the interface, as a host would hold it. Destroy must end both jobs before the
    // object is gone, since they work on its queue and call the listener.
    static_cast<IJQSourceStream*>(src)->Destroy(1);  // no StopIndex, no StopIndexExport
  }
  // Counted after destruction, because the ending run may still report a result while Destroy
  // waits for it. From here on the number must not change.
  const size_t results = listener.Results().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(listener.Results().size(), results);  // no call after destruction
}

}  // namespace
