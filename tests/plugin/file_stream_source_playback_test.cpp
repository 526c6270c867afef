// Frame delivery of the file source: pacing, refused frames, end of stream,
// backward play, pause and seek. A hand-driven media timer makes every tick
// deterministic; the last tests run on the real timer threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/jq_file.h"
#include "plugin/file_stream_source.h"
#include "plugin/saved_index.h"
#include "tests/plugin/file_stream_source_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zrav_writer.h"

namespace {

using namespace fsstest;
using namespace jqtest;

// Plays small generated recordings through a CFileStreamSource and compares what the sink received
// with the offsets the writer noted. Prepare writes and indexes the clip; a test then calls Start
// and moves the clock with timer.RunMs, so sink calls happen at clock times that can be predicted
// to the millisecond. Some tests build a second source from saved or hand-fed entries, which lets
// them alter an index or let it grow in steps. The threaded tests at the end do without the
// fixture and rely on waits and sleeps instead.
class Playback : public ::testing::Test {
 protected:
  // Writes and indexes a recording of videoFrames pictures.
  void Prepare(const ZravStreamOptions& options, u32 videoFrames) {
    // A failed ASSERT returns from Prepare alone, not from the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a half-built
    // fixture.
    ASSERT_TRUE(dir.ok());
    rec = WriteRecording(dir, "clip.zrav", options, videoFrames);
    // The sink keeps a pointer to these bytes and compares delivered frames with them, so rec has
    // to stay as it is while the sink is in use.
    sink.file = &rec.bytes;
    sink.clock = &timer.clock;
    sink.expectedSource = &src;
    ASSERT_TRUE(IndexFile(&src, &listener, rec.path));
    src.StopIndex();
    // Once the queue is known to match the writer's offsets, tests can use rec.offsets as the
    // expected delivery order and QueueEntry for the details of a frame.
    ASSERT_EQ(QueueOffsets(&src), rec.offsets);
  }
  // The limit is time on the manual clock, not real time. Reaching it is no failure here, so tests
  // check Ends() or the delivered offsets afterwards.
  void PlayToEnd(s64 limitMs = 20000) {
    timer.RunMs(limitMs, [&] { return sink.Ends() > 0; });
  }
  std::vector<u64> DeliveredOffsets() {
    std::vector<u64> out;
    for (const Delivered& d : sink.Frames()) out.push_back(d.offset);
    return out;
  }
  // Clock times of the accepted pictures (frame type 1). Audio entries share the ticks with
  // pictures and would blur the spacing.
  std::vector<s64> VideoTimes() {
    std::vector<s64> out;
    for (const Delivered& d : sink.Frames()) {
      if (d.frameType == 1) out.push_back(d.ms);
    }
    return out;
  }
  JQ_DATETIME At(u32 secondsAfterStart) {
    // The start, 11:10:37, is the second kT of the index. Seconds are simply added and may pass
    // 59, as in 37 + 3600 = 3637; the source normalises the fields.
    return JQ_DATETIME{2017, 7, 3, 11, 10, static_cast<s32>(37 + secondsAfterStart)};
  }

  TempDir dir;
  Recording rec;
  ManualTimer timer;
  RecordingListener listener;
  RecordingSink sink;
  // Declared last because it takes timer.core at construction. Members are destroyed in reverse
  // order, so the source goes first, while the timer, sink and listener it refers to still exist.
  CFileStreamSource src{timer.core};
};

TEST_F(Playback, DeliversEveryFrameOnceFromTheFileAndEndsOnce) {
  ASSERT_NO_FATAL_FAILURE(Prepare(ZravSampleOptions(), 100));
  JQ_FRAME_INFO info{};
  // The second argument comes back as the context of the delivered frames, checked as 77 below.
  ASSERT_EQ(src.Start(&sink, 77), 0);
  // No picture has been delivered before the first tick, so there is nothing to describe yet and
  // the call returns 0.
  EXPECT_EQ(src.GetVideoInfo(&info), 0);
  PlayToEnd();
  timer.RunMs(500);  // later ticks deliver nothing and end nothing

  EXPECT_EQ(sink.Ends(), 1u);
  EXPECT_EQ(sink.EndDirection(), 0);
  EXPECT_EQ(DeliveredOffsets(), rec.offsets);
  const std::vector<Delivered> frames = sink.Frames();
  for (size_t i = 0; i < frames.size(); ++i) {
    const JQ_INDEX_ENTRY e = QueueEntry(&src, static_cast<u32>(i));
    EXPECT_TRUE(frames[i].bytesMatch) << i;
    EXPECT_EQ(frames[i].payloadStart, e.headerLength) << i;
    EXPECT_EQ(frames[i].context, 77u) << i;
    EXPECT_EQ(frames[i].direction, 0) << i;
  }
  EXPECT_TRUE(sink.sourceOk);
  // One picture per tick on a 40 ms grid, with the audio around it.
  const std::vector<s64> times = VideoTimes();
  ASSERT_EQ(times.size(), 100u);
  // At 25 pictures a second the period is 1000 / 25 = 40 ms, so picture 0 comes at 0 and picture
  // 99 at 3960.
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], static_cast<s64>(40 * i)) << i;
  EXPECT_FLOAT_EQ(src.IntervalMs(), 40.0f);

  ASSERT_EQ(src.GetVideoInfo(&info), 1);
  EXPECT_EQ(info.frameType, 1u);
  EXPECT_EQ(info.frameSubType, 0u);
  EXPECT_EQ(info.width, 352u);
  EXPECT_EQ(info.frameStatus, 0u);
  ASSERT_EQ(src.GetAudioInfo(&info), 1);
  EXPECT_EQ(info.frameType, 2u);

  // A seek into the index resumes delivery from its key frame.
  JQ_DATETIME when = At(2);
  // The source has reached its end but was not stopped. Seek alone sets it going again and allows
  // a second end report, without a new Start.
  ASSERT_EQ(src.Seek(&when), 0);
  timer.RunMs(2000, [&] { return sink.Ends() > 1; });
  EXPECT_EQ(sink.Ends(), 2u);
  const std::vector<Delivered> after = sink.Frames();
  ASSERT_GT(after.size(), frames.size());
  // The frames of the first pass fill the indexes below frames.size(), so this is the first one
  // delivered after the seek.
  EXPECT_EQ(after[frames.size()].offset, src.GetKeyFrame(kT + 2)->fileOffset);
  src.Stop();
}

// Plays one clip twice, first from the index made by scanning and then from the block saved from
// it, and expects the same frames at the same relative times.
TEST_F(Playback, ALoadedIndexPlaysLikeTheScannedOne) {
  ASSERT_NO_FATAL_FAILURE(Prepare(SmallFrames(true), 50));
  const std::vector<u8> block = SavedIndex(&src);
  ASSERT_EQ(src.Start(&sink, 0), 0);
  PlayToEnd();
  src.Stop();

  RecordingListener loadedListener;
  RecordingSink loadedSink;
  loadedSink.file = &rec.bytes;
  loadedSink.clock = &timer.clock;
  CFileStreamSource loaded(timer.core);
  loaded.SetListener(&loadedListener);
  ASSERT_EQ(loaded.SetFileName(rec.path.c_str()), 1);
  ASSERT_EQ(loaded.SetIndex(block.data(), static_cast<u32>(block.size())), 1);
  // The block carries a finished head that fits the file, so the source can be played straight
  // away without waiting for a scan.
  ASSERT_EQ(loaded.StartIndex(), 1);
  // Both sources share one clock, which the first playback has already moved on. The start time is
  // subtracted below so that the two runs can be compared.
  const s64 startMs = timer.clock.NowMs();
  ASSERT_EQ(loaded.Start(&loadedSink, 0), 0);
  timer.RunMs(20000, [&] { return loadedSink.Ends() > 0; });
  loaded.Stop();

  const std::vector<Delivered> a = sink.Frames();
  const std::vector<Delivered> b = loadedSink.Frames();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].offset, b[i].offset) << i;
    EXPECT_TRUE(b[i].bytesMatch) << i;
    EXPECT_EQ(a[i].ms, b[i].ms - startMs) << i;
    EXPECT_EQ(a[i].payloadStart, b[i].payloadStart) << i;
  }
  EXPECT_EQ(loadedSink.Ends(), 1u);
}

TEST_F(Playback, SpeedSetsThePeriodAtTheNextPicture) {
  ASSERT_NO_FATAL_FAILURE(Prepare(SmallFrames(false), 50));
  // Set before Start, so the first picture already yields a period of 40 / 2 = 20 ms.
  ASSERT_EQ(src.SetSpeed(2.0f), 0);
  ASSERT_EQ(src.Start(&sink, 0), 0);
  // One pass at time 0 delivers the first picture, and the period is worked out from that picture.
  timer.Pass();
  EXPECT_FLOAT_EQ(src.IntervalMs(), 20.0f);
  timer.RunMs(101);
  EXPECT_EQ(VideoTimes(), (std::vector<s64>{0, 20, 40, 60, 80, 100}));

  // Speeds that give no usable period keep the last one.
  for (float bad :
       {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    src.SetSpeed(bad);
    const size_t before = VideoTimes().size();
    timer.RunMs(40);
    // Two pictures in 40 ms mean the 20 ms period is still in force: the rejected speed neither
    // stopped delivery nor put it back to 40 ms.
    EXPECT_EQ(VideoTimes().size(), before + 2);
    EXPECT_FLOAT_EQ(src.IntervalMs(), 20.0f);
  }
  src.SetSpeed(0.5f);
  // The new speed counts from the next picture on, where the period becomes 40 / 0.5 = 80 ms. 200
  // ms leave ample time to reach that picture.
  timer.RunMs(200);
  EXPECT_FLOAT_EQ(src.IntervalMs(), 80.0f);
  src.Stop();
}

TEST_F(Playback, APictureWithoutFrameRateKeepsThePeriod) {
  ASSERT_TRUE(dir.ok());
  rec = WriteRecording(dir, "clip.zrav", SmallFrames(false), 10);
  std::vector<u8> block;
  {
    // Indexing needs no media timer, so a null core is enough for a source that is never started.
    CFileStreamSource first(nullptr);
    ASSERT_TRUE(IndexFile(&first, &listener, rec.path));
    first.StopIndex();
    block = SavedIndex(&first);
  }
  // Clears the frame rate in the ten saved entries, leaving playback no rate from which to work
  // out a period.
  for (size_t i = 0; i < 10; ++i) PutU32(&block, EntryAt(i) + kEntryFrameRate, 0);
  ASSERT_EQ(src.SetIndex(block.data(), static_cast<u32>(block.size())), 1);
  ASSERT_EQ(src.SetFileName(rec.path.c_str()), 1);
  sink.clock = &timer.clock;
  src.SetSpeed(2.0f);
  ASSERT_EQ(src.Start(&sink, 0), 0);
  timer.RunMs(121);
  // Speed 2 would give 20 ms if a rate were known. Without one the source stays at its 40 ms
  // period and the speed has no effect.
  EXPECT_FLOAT_EQ(src.IntervalMs(), 40.0f);
  EXPECT_EQ(VideoTimes(), (std::vector<s64>{0, 40, 80, 120}));
  src.Stop();
}

TEST_F(Playback, ARefusedFrameComesAgainUnchangedAtTheNextTick) {
  ASSERT_NO_FATAL_FAILURE(Prepare(SmallFrames(true), 20));
  // Calls are counted from 0: the first two are accepted, the third is refused, and its frame must
  // then become frames[2].
  sink.refuseCalls = {2};
  ASSERT_EQ(src.Start(&sink, 0), 0);
  PlayToEnd();
  const std::vector<Delivered> refused = sink.Refused();
  const std::vector<Delivered> frames = sink.Frames();
  ASSERT_EQ(refused.size(), 1u);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(DeliveredOffsets(), rec.offsets);  // nothing skipped, nothing doubled
  EXPECT_EQ(frames[2].offset, refused[0].offset);
  EXPECT_TRUE(refused[0].bytesMatch);
  EXPECT_TRUE(frames[2].bytesMatch);
  EXPECT_EQ(frames[2].ms, refused[0].ms + 40);  // the next tick, not the same one
  for (const Delivered& d : frames) EXPECT_TRUE(d.bytesMatch);
  EXPECT_EQ(sink.Ends(), 1u);
  src.Stop();
}

TEST_F(Playback, PauseHoldsDeliveryAndResumeGoesOnWithTheNextFrame) {
  ASSERT_NO_FATAL_FAILURE(Prepare(SmallFrames(true), 40));
  ASSERT_EQ(src.Start(&sink, 0), 0);
  timer.RunMs(400);
  const size_t before = sink.FrameCount();
  ASSERT_GT(before, 0u);
  ASSERT_EQ(src.Pause(1), 0);
  // At 40 ms a picture, about twelve would have come in this time if the pause did not hold.
  timer.RunMs(500);
  EXPECT_EQ(sink.FrameCount(), before);
  ASSERT_EQ(src.Pause(0), 0);
  PlayToEnd();
  // The full list also shows that the frame next in line when the pause began was neither lost nor
  // sent twice.
  EXPECT_EQ(DeliveredOffsets(), rec.offsets);
  src.Stop();
}

TEST_F(Playback, SeekOutsideTheIndexChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(Prepare(SmallFrames(false), 100));  // kT .. kT + 3
  ASSERT_EQ(src.Start(&sink, 0), 0);
  timer.RunMs(200);
  const size_t before = sink.FrameCount();
  // The first value wraps on purpose: 37 + 0xFFFFFFFF is 36 in 32 bits, one second before the
  // recording. 4 is the first second after it, since 100 pictures at 25 a second fill kT to kT +
  // 3.
  for (u32 seconds : {0u - 1u, 4u, 3600u}) {
    JQ_DATETIME when = At(seconds);
    EXPECT_EQ(src.Seek(&when), -1) << seconds;
  }
  JQ_DATETIME bad{2017, 13, 40, -1, 99, 0};  // fields out of range normalise; still outside
  EXPECT_EQ(src.Seek(&bad), -1);
  // Playback runs on after the refused seeks. A seek that moved the position before returning -1
  // would show up as a gap or a repeat in the offsets.
  PlayToEnd();
  EXPECT_EQ(DeliveredOffsets(), rec.offsets);
  EXPECT_GT(sink.FrameCount(), before);
  src.Stop();
}

TEST_F(Playback, BackwardPlayEndsOncePastTheFirstKeyFrame) {
  ASSERT_NO_FATAL_FAILURE(Prepare(SmallFrames(false, /*gop=*/10), 40));  // key frames at 0, 10, 20, 30
  struct Case {
    const char* name;
    // Backward play ends at the start of the index, which is there whether or not more entries are
    // still to come, so both cases expect the same result.
    bool finished;
  } cases[] = {{"finished index", true}, {"index still growing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink backSink;
    backSink.file = &rec.bytes;
    CFileStreamSource back(timer.core);
    ASSERT_EQ(back.SetFileName(rec.path.c_str()), 1);
    for (u32 i = 0; i < src.Queue()->Count(); ++i) {
      // Feeding entries by hand leaves the decision on OnIndexDone to the test, which an index run
      // would not.
      JQ_INDEX_ENTRY e = QueueEntry(&src, i);
      back.OnIndexEntry(&e);
    }
    if (c.finished) back.OnIndexDone();
    ASSERT_EQ(back.SetDirection(1, 0), 0);
    JQ_DATETIME when = At(1);  // the last group
    // Direction and position are set before Start, and Start must keep both. Pictures 25 to 39 lie
    // in second kT + 1, and 30 is the only key frame among them.
    ASSERT_EQ(back.Seek(&when), 0);
    ASSERT_EQ(back.Start(&backSink, 5), 0);
    timer.RunMs(5000, [&] { return backSink.Ends() > 0; });
    // Extra ticks after the end would expose a second end report or late frames.
    timer.RunMs(200);
    back.Stop();
    EXPECT_EQ(backSink.Ends(), 1u);
    EXPECT_EQ(backSink.EndDirection(), 1);
    const std::vector<Delivered> frames = backSink.Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().offset, rec.offsets[30]);
    // Without audio an entry's number is its picture's number. Groups are taken in falling order
    // but decoded forward from their key frame, so the last picture is 9 and not 0.
    EXPECT_EQ(frames.back().offset, rec.offsets[9]);  // the first group comes last, played forward
    // The end must follow the last frame: as many frames had arrived when it was reported as there
    // are now.
    EXPECT_EQ(backSink.FramesAtEnd(), frames.size());
    for (const Delivered& d : frames) EXPECT_TRUE(d.bytesMatch);
  }
}

// After a sought key frame, backward play jumps to the previous group from an
// audio entry: the picture fetched there still counts, one picture per tick.
TEST_F(Playback, BackwardPlayAfterASeekDeliversOnePicturePerTick) {
  ASSERT_NO_FATAL_FAILURE(Prepare(SmallFrames(true, /*gop=*/10), 40));  // key frames at 0, 10, 20, 30
  ASSERT_EQ(src.SetDirection(1, 0), 0);
  JQ_DATETIME when = At(1);  // the last group
  ASSERT_EQ(src.Seek(&when), 0);
  ASSERT_EQ(src.Start(&sink, 0), 0);
  PlayToEnd();
  src.Stop();
  std::vector<s64> expected;  // picture 30, then the groups 20, 10 and 0 whole, one per 40 ms tick
  // One picture from the last group and three groups of ten make 31, due at 0, 40 and so on up to
  // 1200 ms. A tick with two pictures or none would shift the rest.
  for (s64 k = 0; k < 31; ++k) expected.push_back(40 * k);
  EXPECT_EQ(VideoTimes(), expected);
}

// At speed 8 (5 ms) the sink holds the tenth picture for 30 ms. The timer then
// calls at consecutive ticks until it has caught up; each call hands over one
// picture, so the pictures keep to their due times and none is gained for good.
TEST_F(Playback, ALateTickCatchesUpWithoutRunningAhead) {
  ASSERT_NO_FATAL_FAILURE(Prepare(SmallFrames(true), 200));
  ASSERT_EQ(src.SetSpeed(8.0f), 0);
  size_t pictures = 0;
  sink.onFrame = [&](const Delivered& d) {
    // Moving the clock inside the callback stands for a slow sink. The tenth picture is due at 9 *
    // 5 = 45, so the call returns at 75; audio is left out of the count.
    if (d.frameType == 1 && ++pictures == 10) timer.clock.AdvanceMs(30);
  };
  ASSERT_EQ(src.Start(&sink, 0), 0);
  timer.RunMs(10000, [&] { return timer.clock.NowMs() >= 400; });
  src.Stop();
  std::vector<s64> expected;
  for (s64 ms = 0; ms <= 45; ms += 5) expected.push_back(ms);   // on time; the last one returns at 75
  // Seven pictures are overdue or fall due meanwhile: the one due at 50 goes out at 76, the one
  // due at 55 at 77, and the one due at 80 at 82. The next is due at 85, still ahead, so the
  // catching up stops there.
  for (s64 ms = 76; ms <= 82; ++ms) expected.push_back(ms);     // due 50 to 80, one per tick
  for (s64 ms = 85; ms < 400; ms += 5) expected.push_back(ms);  // on time again
  EXPECT_EQ(VideoTimes(), expected);
}

TEST_F(Playback, ForwardPlayWaitsForAGrowingIndex) {
  ASSERT_NO_FATAL_FAILURE(Prepare(SmallFrames(true), 60));
  CFileStreamSource growing(timer.core);
  ASSERT_EQ(growing.SetFileName(rec.path.c_str()), 1);
  sink.expectedSource = &growing;
  // Starting on an empty queue succeeds; ticks find nothing to deliver until entries arrive.
  ASSERT_EQ(growing.Start(&sink, 0), 0);
  const u32 total = src.Queue()->Count();
  for (u32 fed = 0; fed < total;) {
    const u32 upto = std::min(total, fed + 40);
    for (; fed < upto; ++fed) {
      JQ_INDEX_ENTRY e = QueueEntry(&src, fed);
      growing.OnIndexEntry(&e);
    }
    // At most 40 entries were added, which take no more than 40 * 40 = 1600 ms, so 3000 ms are
    // enough to run dry.
    timer.RunMs(3000);  // delivery catches up with the index
    EXPECT_EQ(sink.FrameCount(), fed);
    // Running out of entries is not the end of the stream while the index may still grow. Only
    // OnIndexDone below turns it into one.
    EXPECT_EQ(sink.Ends(), 0u);
  }
  growing.OnIndexDone();
  timer.RunMs(100);
  EXPECT_EQ(sink.Ends(), 1u);
  EXPECT_EQ(DeliveredOffsets(), rec.offsets);
  growing.Stop();
}

TEST_F(Playback, ASecondStartReplacesTheFirst) {
  ASSERT_NO_FATAL_FAILURE(Prepare(SmallFrames(false), 30));
  // Opens with share mode 0, which fails while another handle on the file is open. That makes it a
  // probe for handles the source still holds.
  auto exclusiveOpen = [&] {
    JQ_SOFT_BASE::CJQFile f;
    return f.Open(rec.path.c_str(), JQ_GENERIC_READ, 0, JQ_OPEN_EXISTING, JQ_FILE_ATTRIBUTE_NORMAL) != 0;
  };
  ASSERT_EQ(src.Start(&sink, 1), 0);
  timer.RunMs(100);
  RecordingSink second;
  second.file = &rec.bytes;
  ASSERT_EQ(src.Start(&second, 2), 0);
  // The second Start took the place of the first at the timer; had it been added, the file would
  // be played by two clients.
  EXPECT_EQ(timer.Clients(), 1);
  EXPECT_FALSE(exclusiveOpen());  // playing holds the file
  const size_t firstCount = sink.FrameCount();
  timer.RunMs(100);
  EXPECT_EQ(sink.FrameCount(), firstCount);  // the first sink gets nothing more
  EXPECT_GT(second.FrameCount(), 0u);
  src.Stop();
  EXPECT_EQ(timer.Clients(), 0);
  EXPECT_TRUE(exclusiveOpen());  // no handle left open

  CFileStreamSource noTimer(nullptr);
  ASSERT_EQ(noTimer.SetFileName(rec.path.c_str()), 1);
  // Start tells its failures apart: -2 without a media timer, -1 when the file cannot be opened.
  // SetFileName accepts a missing path, so the error appears only here.
  EXPECT_EQ(noTimer.Start(&sink, 0), -2);
  CFileStreamSource missing(timer.core);
  ASSERT_EQ(missing.SetFileName(dir.Path("missing.zrav").c_str()), 1);
  EXPECT_EQ(missing.Start(&sink, 0), -1);
}

TEST_F(Playback, FramesLargerThanTheBufferAreDeliveredWhole) {
  // With a group of 30 and 30 pictures there is a single key frame, hence exactly one oversized
  // frame in the file.
  ZravStreamOptions o = SmallFrames(true, /*gop=*/30);
  o.keyFrameBytes = 1500000;  // the first frame of the file
  ASSERT_NO_FATAL_FAILURE(Prepare(o, 30));
  ASSERT_EQ(src.FrameBufferSize(), kFrameBufferBytes);
  ASSERT_EQ(src.Start(&sink, 0), 0);
  PlayToEnd();
  src.Stop();
  EXPECT_EQ(DeliveredOffsets(), rec.offsets);
  u32 large = 0;
  for (const Delivered& d : sink.Frames()) {
    EXPECT_TRUE(d.bytesMatch) << d.offset;
    // The comparison adds 1 for a frame longer than the initial buffer and 0 otherwise.
    large += d.frameLength > kFrameBufferBytes;
  }
  EXPECT_EQ(large, 1u);
  EXPECT_EQ(src.FrameBufferSize(), kMaxFrameBytes);  // grown once, to the largest frame there is

  // Set only now, since the export is the first use of this listener that has frame bytes to
  // compare.
  listener.file = &rec.bytes;
  ASSERT_EQ(src.StartIndexExport(), 1);
  ASSERT_TRUE(listener.WaitForExports(rec.offsets.size()));
  src.StopIndexExport();
  for (const Exported& e : listener.ExportedFrames()) EXPECT_TRUE(e.bytesMatch);
}

TEST_F(Playback, EntriesOfASavedIndexThatCannotBeReadAreSkipped) {
  ASSERT_TRUE(dir.ok());
  rec = WriteRecording(dir, "clip.zrav", SmallFrames(false), 12);
  std::vector<u8> good;
  {
    CFileStreamSource first(nullptr);
    ASSERT_TRUE(IndexFile(&first, &listener, rec.path));
    first.StopIndex();
    good = SavedIndex(&first);
  }
  const u64 size = rec.bytes.size();
  struct Case {
    const char* name;
    size_t entry;  // 5 is a P frame, 11 the last entry
    size_t field;
    // The value near 2^64 targets the bounds check: 2^64 - 4 plus a length of 10 wraps to 6, which
    // a plain sum would take for a position inside the file.
    u64 value;
    bool width64;
    // Entries whose frame cannot be read are left out. A wrong header or payload length leaves the
    // frame readable, so it is still delivered, with the payload kept inside it.
    bool skipped;
  } cases[] = {
      {"offset beyond the file", 5, kEntryFileOffset, size + 10, true, true},
      {"frame runs past the end", 5, kEntryFileOffset, size - 5, true, true},
      {"offset near 2^64", 5, kEntryFileOffset, ~0ull - 3, true, true},
      {"longer than any frame", 5, kEntryFrameLength, kMaxFrameBytes + 1, false, true},
      {"length 4 GiB - 1", 5, kEntryFrameLength, 0xFFFFFFFFu, false, true},
      {"last entry beyond the file", 11, kEntryFileOffset, size, true, true},
      {"header beyond the frame", 5, kEntryHeaderLength, 0xFFFFFFF0u, false, false},
      {"payload beyond the frame", 5, kEntryPayloadLength, 0xFFFFFFF0u, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> block = good;
    if (c.width64) {
      PutU64(&block, EntryAt(c.entry) + c.field, c.value);
    } else {
      PutU32(&block, EntryAt(c.entry) + c.field, static_cast<u32>(c.value));
    }
    RecordingSink s;
    s.file = &rec.bytes;
    RecordingListener l;
    l.file = &rec.bytes;
    CFileStreamSource loaded(timer.core);
    loaded.SetListener(&l);
    ASSERT_EQ(loaded.SetFileName(rec.path.c_str()), 1);
    ASSERT_EQ(loaded.SetIndex(block.data(), static_cast<u32>(block.size())), 1);
    // Plays the loaded entries without calling StartIndex, so the altered entry reaches playback
    // as it was saved.
    ASSERT_EQ(loaded.Start(&s, 0), 0);
    timer.RunMs(2000, [&] { return s.Ends() > 0; });
    loaded.Stop();
    // Export reads the same altered entry by its own route and has to pass over it as playback
    // did.
    ASSERT_EQ(loaded.StartIndexExport(), 1);
    ASSERT_TRUE(l.WaitForExports(c.skipped ? 11 : 12));
    loaded.StopIndexExport();

    std::vector<u64> expected = rec.offsets;
    if (c.skipped) expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(c.entry));
    std::vector<u64> got;
    for (const Delivered& d : s.Frames()) {
      got.push_back(d.offset);
      EXPECT_LE(d.payloadStart, d.frameLength);
      // Holds only together with the line before: if payloadStart exceeded frameLength, the
      // unsigned difference would wrap to a huge bound.
      EXPECT_LE(d.payloadLength, d.frameLength - d.payloadStart);
      EXPECT_TRUE(d.bytesMatch);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(s.Ends(), 1u);
    // An absurd length must be rejected before memory is set aside for it, so the buffer keeps its
    // initial size.
    EXPECT_EQ(loaded.FrameBufferSize(), kFrameBufferBytes);
    const std::vector<Exported> exported = l.ExportedFrames();
    ASSERT_EQ(exported.size(), expected.size());
    for (size_t i = 0; i < exported.size(); ++i) {
      EXPECT_TRUE(exported[i].payloadInside) << i;
      EXPECT_EQ(exported[i].isLast, i + 1 == exported.size() ? 1u : 0u) << i;  // the last one exported
    }
  }
}

// ---- on the real timer threads ----

TEST(FileStreamSourceThreads, PlaysWhileIndexingAndExporting) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteRecording(dir, "clip.zrav", SmallFrames(true), 300);
  MediaTimerCore* core = MediaTimerCore::Create(2, 1);
  ASSERT_NE(core, nullptr);
  {
    // Listener and sink are declared before the source and so outlive it, and this inner scope
    // destroys the source before the core it runs on.
    RecordingListener listener;
    listener.file = &rec.bytes;
    RecordingSink sink;
    sink.file = &rec.bytes;
    CFileStreamSource src(core);
    sink.expectedSource = &src;
    src.SetListener(&listener);
    ASSERT_EQ(src.SetFileName(rec.path.c_str()), 1);
    // 300 pictures last 12 s at normal speed; at speed 10 they take about 1.2 s, at 4 ms each.
    src.SetSpeed(10.0f);
    ASSERT_EQ(src.StartIndex(), 1);
    // Playback begins while indexing has hardly started, so it has to wait for entries that the
    // scan is still adding.
    ASSERT_EQ(src.Start(&sink, 9), 0);
    // A host thread reads key-frame records, outside any lock, while the index grows.
    std::atomic<bool> indexed{false};
    std::atomic<u32> keysRead{0};
    std::thread host([&] {
      // The last pass comes after the index is complete.
      for (bool last = false; !last;) {
        // The flag is read before the pass, not after it. Once it is seen set, a whole pass over
        // the finished index still follows.
        last = indexed.load();
        for (u32 s = 0; s < 12; ++s) {
          // The returned pointer is used while the index grows, so adding entries must not move or
          // change the records already in the queue.
          const JQ_INDEX_ENTRY* key = src.GetKeyFrame(kT + s);
          if (key == nullptr) continue;
          EXPECT_TRUE(key->info.frameType == 1 && key->info.frameSubType == 0);
          EXPECT_LE(key->time, kT + s);
          keysRead.fetch_add(1);
        }
      }
    });
    const bool result = listener.WaitForResults(1);
    indexed.store(true);
    // The thread is joined before the result is asserted. An early return with the thread still
    // joinable would end the program through std::terminate.
    host.join();
    ASSERT_TRUE(result);
    EXPECT_GT(keysRead.load(), 0u);
    ASSERT_EQ(src.StartIndexExport(), 1);
    src.Pause(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    src.Pause(0);
    ASSERT_TRUE(sink.WaitForEnd());
    ASSERT_TRUE(listener.WaitForExports(rec.offsets.size()));
    src.StopIndexExport();
    src.Stop();
    src.StopIndex();

    EXPECT_EQ(sink.Ends(), 1u);
    std::vector<u64> got;
    for (const Delivered& d : sink.Frames()) {
      got.push_back(d.offset);
      EXPECT_TRUE(d.bytesMatch);
    }
    EXPECT_EQ(got, rec.offsets);
    EXPECT_TRUE(sink.sourceOk);
    for (const Exported& e : listener.ExportedFrames()) EXPECT_TRUE(e.bytesMatch);
    JQ_FRAME_INFO info{};
    EXPECT_EQ(src.GetVideoInfo(&info), 1);
  }
  MediaTimerCore::Destroy(core);
}

TEST(FileStreamSourceThreads, DestroyingWhilePlayingStopsFirst) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteRecording(dir, "clip.zrav", SmallFrames(true), 200);
  MediaTimerCore* core = MediaTimerCore::Create(2, 1);
  ASSERT_NE(core, nullptr);
  RecordingSink sink;
  {
    auto* src = new CFileStreamSource(core);
    ASSERT_EQ(src->SetFileName(rec.path.c_str()), 1);
    src->SetSpeed(20.0f);
    ASSERT_EQ(src->StartIndex(), 1);
    ASSERT_EQ(src->Start(&sink, 0), 0);
    // At speed 20 a picture takes 2 ms and the clip about 400, so playback is still under way
    // after 30 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    src->Destroy(1);
  }
  const size_t n = sink.FrameCount();
  // Time for about ten more pictures; a timer call that outlived the source would raise the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink.FrameCount(), n);
  MediaTimerCore::Destroy(core);
}

}  // namespace
