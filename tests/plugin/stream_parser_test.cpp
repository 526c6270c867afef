// The scanner thread and index driver on ZRAV files written by the fixture writer.
#include "plugin/stream_parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/zrav_writer.h"

namespace {

using namespace jqtest;

constexpr u32 kT = 1499080237;  // 2017-07-03 11:10:37 UTC, the writer's default start

// Records every listener call, from any thread.
class RecordingListener : public IStreamParserListener {
 public:
  enum Event { kEntry, kDone, kFailed, kStopped, kTimeRange };

  // The entry is copied under the lock, and the lock is released before the waiters are woken and
  // onEntry runs. A hook may block for long, and the test thread must still be able to count
  // events meanwhile.
  void OnIndexEntry(JQ_INDEX_ENTRY* entry) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      events_.push_back(kEntry);
      entries_.push_back(*entry);
    }
    changed_.notify_all();
    // The hook comes last, so a test waiting for the first entry is woken even when the hook then
    // holds the worker thread.
    if (onEntry) onEntry(*entry);
  }
  void OnIndexDone() override { Add(kDone); }
  void OnIndexFailed() override { Add(kFailed); }
  void OnIndexStopped() override { Add(kStopped); }
  // The range is stored before its event is added, so a test that has seen kTimeRange finds the
  // matching values in Range().
  void OnTimeRange(u32 start, u32 end) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      start_ = start;
      end_ = end;
    }
    Add(kTimeRange);
  }

  // Waits until pred holds over the events (generous limit: a hang fails instead of blocking the suite).
  bool WaitFor(const std::function<bool()>& pred) {
    // The predicate runs with lock_ held. It must use CountLocked, since Count would lock the same
    // non-recursive mutex again. After the time limit the predicate's last answer is returned.
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(60), pred);
  }
  bool WaitForCount(Event e, size_t n) {
    // At least n is enough, because further events may arrive before the waiting thread wakes.
    return WaitFor([&] { return CountLocked(e) >= n; });
  }
  size_t Count(Event e) {
    std::lock_guard<std::mutex> guard(lock_);
    return CountLocked(e);
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  std::vector<JQ_INDEX_ENTRY> Entries() {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_;
  }
  std::pair<u32, u32> Range() {
    std::lock_guard<std::mutex> guard(lock_);
    return {start_, end_};
  }

  // Runs on the worker thread after each entry was recorded.
  std::function<void(const JQ_INDEX_ENTRY&)> onEntry;

 private:
  // The event is added under the lock that WaitFor tests its predicate with, so a change can't
  // slip in between that test and the sleep and leave the waiter asleep.
  void Add(Event e) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      events_.push_back(e);
    }
    changed_.notify_all();
  }
  // The caller must hold lock_. Each comparison adds 1 when it matches.
  size_t CountLocked(Event e) const {
    size_t n = 0;
    for (Event x : events_) n += x == e;
    return n;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<JQ_INDEX_ENTRY> entries_;
  u32 start_ = 0;
  u32 end_ = 0;
};

ZravStreamOptions Options(bool audio) {
  ZravStreamOptions o;
  o.audio = audio;
  o.keyFrameBytes = 1500;
  o.deltaFrameBytes = 400;
  return o;
}

// All frames made here carry the same date, the one of kT, so a test using them varies only kind,
// sequence and payload size.
ZravFrameSpec Frame(u8 kind, u32 sequence, size_t payloadBytes) {
  ZravFrameSpec s;
  s.kind = kind;
  s.sequence = sequence;
  s.dateTime = ZravPackDate(2017, 7, 3, 11, 10, 37);
  s.payload.assign(payloadBytes, 0x33);
  return s;
}

// There is no time limit here: a hook waiting for StopRequested returns only once the test thread
// has asked for the stop.
void WaitUntil(const std::function<bool()>& pred) {
  while (!pred()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(StreamParser, IndexesEveryUsableFrameAfterReportingTheRange) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ZravStreamBuilder b(Options(/*audio=*/true));
  b.AppendVideo(100);  // 4 s of video and audio
  const std::vector<u64> offsets = b.FrameOffsets();
  const std::string path = dir.Write("clip.zrav", b.Take());

  RecordingListener listener;
  // The listener is declared before the parser in these tests, so it is destroyed after it. The
  // parser's destructor stops the worker thread, which may call the listener until then.
  CStreamParser parser(&listener);
  ASSERT_EQ(parser.Start(path.c_str(), 0), 1);
  // Done must be seen before Stop is called, or the stop could cut the run short and entries would
  // be missing.
  ASSERT_TRUE(listener.WaitForCount(RecordingListener::kDone, 1));
  parser.Stop();

  const std::vector<RecordingListener::Event> events = listener.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), RecordingListener::kTimeRange);
  EXPECT_EQ(events.back(), RecordingListener::kDone);
  EXPECT_EQ(listener.Count(RecordingListener::kDone), 1u);
  EXPECT_EQ(listener.Count(RecordingListener::kStopped), 0u);
  // A hundred pictures at 25 fps start at 0 to 3.96 seconds, so the last one still falls in second
  // kT + 3.
  EXPECT_EQ(listener.Range(), std::make_pair(kT, kT + 3));

  const std::vector<JQ_INDEX_ENTRY> entries = listener.Entries();
  // Audio frames are indexed along with the video, and the entries come in file order, so they
  // match the writer's offsets one to one.
  ASSERT_EQ(entries.size(), offsets.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const JQ_INDEX_ENTRY& e = entries[i];
    EXPECT_EQ(e.fileOffset, offsets[i]) << i;
    const u32 ext = e.info.frameType == 1 ? (e.info.frameSubType == 0 ? 8 : 0) : 4;  // 0x80+0x81 / 0x83
    // The header length includes the extension blocks: 32 for a key frame, 24 for another picture
    // and 28 for audio.
    EXPECT_EQ(e.headerLength, 24 + ext) << i;
    // Eight bytes follow the payload in each frame. A payload of 400 behind a plain 24-byte header
    // makes a frame of 432.
    EXPECT_EQ(e.headerLength + e.info.payloadLength + 8, e.info.frameLength) << i;
    EXPECT_EQ(e.info.size, 252u) << i;
    EXPECT_EQ(e.info.pFrame, nullptr) << i;
    EXPECT_EQ(e.info.pPayload, nullptr) << i;
    EXPECT_EQ(e.time, e.info.time) << i;
    EXPECT_GE(e.time, kT) << i;
    EXPECT_LE(e.time, kT + 3) << i;
    EXPECT_EQ(e.reserved, 0u) << i;
  }
}

TEST(StreamParser, AfterAnUnknownRecordWaitsForTheNextKeyFrame) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ZravStreamBuilder b(Options(false));
  b.Append(Frame(kZravKindI, 0, 1000));  // 0: reported
  b.Append(Frame(kZravKindP, 1, 300));   // 1: reported
  // The sequence numbers of the known frames run on from 0 to 5 around this record, so the hold
  // comes from the unknown kind and not from a gap in the numbering.
  b.Append(Frame(0x10, 0, 200));         // 2: kind unknown to the parser: frameType 0
  b.Append(Frame(kZravKindP, 2, 300));   // 3: held back
  b.Append(Frame(kZravKindB, 3, 300));   // 4: held back
  b.Append(Frame(kZravKindI, 4, 1000));  // 5: reported, ends the wait
  b.Append(Frame(kZravKindP, 5, 300));   // 6: reported
  const std::vector<u64> offsets = b.FrameOffsets();
  const std::string path = dir.Write("wait_key.zrav", b.Take());

  RecordingListener listener;
  CStreamParser parser(&listener);
  ASSERT_EQ(parser.Start(path.c_str(), 0), 1);
  ASSERT_TRUE(listener.WaitForCount(RecordingListener::kDone, 1));
  parser.Stop();
  std::vector<u64> got;
  for (const JQ_INDEX_ENTRY& e : listener.Entries()) got.push_back(e.fileOffset);
  // The unknown record itself isn't reported either, so four of the seven frames remain.
  EXPECT_EQ(got, (std::vector<u64>{offsets[0], offsets[1], offsets[5], offsets[6]}));
}

TEST(StreamParser, ResumeSkipsTheRangeScanAndKnownFrames) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ZravStreamBuilder b(Options(false));
  b.AppendVideo(75);  // key frames at 0, 25, 50
  const std::vector<u64> offsets = b.FrameOffsets();
  const std::string path = dir.Write("resume.zrav", b.Take());

  RecordingListener listener;
  CStreamParser parser(&listener);
  // A start offset other than 0 resumes there. Frame 25 is the second key frame, so 75 - 25 = 50
  // entries are expected, the first of them a key frame.
  ASSERT_EQ(parser.Start(path.c_str(), offsets[25]), 1);
  ASSERT_TRUE(listener.WaitForCount(RecordingListener::kDone, 1));
  parser.Stop();
  EXPECT_EQ(listener.Count(RecordingListener::kTimeRange), 0u);
  const std::vector<JQ_INDEX_ENTRY> entries = listener.Entries();
  ASSERT_EQ(entries.size(), 50u);
  EXPECT_EQ(entries.front().fileOffset, offsets[25]);
  EXPECT_EQ(entries.front().info.frameSubType, 0u);
}

TEST(StreamParser, FilesThatCannotBeIndexed) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ZravStreamBuilder garbage;
  garbage.AppendGarbage(100000);
  struct Case {
    std::string path;
    size_t timeRanges;  // an unreadable file reports no range
  } cases[] = {{dir.Write("garbage.bin", garbage.Take()), 1}, {dir.Path("missing.zrav"), 0}};
  for (const Case& c : cases) {
    RecordingListener listener;
    CStreamParser parser(&listener);
    // Start answers 1 even for a missing file; the failure is reported later through
    // OnIndexFailed.
    ASSERT_EQ(parser.Start(c.path.c_str(), 0), 1);
    ASSERT_TRUE(listener.WaitForCount(RecordingListener::kFailed, 1)) << c.path;
    parser.Stop();
    EXPECT_EQ(listener.Count(RecordingListener::kTimeRange), c.timeRanges) << c.path;
    // The garbage file can be read but holds no dates, so its range is reported as 0 and 0. For
    // the missing file nothing is reported and the listener's initial zeros remain.
    EXPECT_EQ(listener.Range(), std::make_pair(0u, 0u)) << c.path;
    EXPECT_EQ(listener.Count(RecordingListener::kEntry), 0u) << c.path;
    EXPECT_EQ(listener.Count(RecordingListener::kDone), 0u) << c.path;
  }
}

TEST(StreamParser, StopDuringTheRangeScanOpensNoIndex) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ZravStreamBuilder b(Options(false));
  b.AppendVideo(500);
  const std::string path = dir.Write("stop_scan.zrav", b.Take());

  RecordingListener listener;
  CStreamParser parser(&listener);
  std::mutex m;
  std::condition_variable cv;
  int blocks = 0;
  // Hold the scan after its first block until the stop has been asked.
  parser.SetScanBlockHook([&](u64) {
    {
      std::lock_guard<std::mutex> guard(m);
      ++blocks;
    }
    cv.notify_all();
    WaitUntil([&] { return parser.StopRequested(); });
  });
  // The hook is set before the start, or the worker could pass the first block without being held.
  ASSERT_EQ(parser.Start(path.c_str(), 0), 1);
  {
    std::unique_lock<std::mutex> guard(m);
    ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(60), [&] { return blocks > 0; }));
  }
  // Asking for the stop is what releases the hook. The checks below read blocks without its mutex,
  // which relies on the worker having finished when Stop returns.
  parser.Stop();
  EXPECT_EQ(blocks, 1) << "no block is read once the stop is seen";
  EXPECT_TRUE(listener.Events().empty()) << "no range, no index run";
}

TEST(StreamParser, StopDuringIndexingEndsWithOneDone) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("stop_index.zrav");
  size_t frames = 0;
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ZravStreamBuilder b(Options(true));
    // The file is written in pieces of 25 pictures, and TotalBytes counts the drained ones too,
    // which lets the loop end. At 8 MiB it spans eight of the analyzer's blocks, so a stop during
    // the first leaves the count far below the limit of half the frames.
    while (b.TotalBytes() < 8u * 1048576) {
      b.AppendVideo(25);
      ASSERT_TRUE(b.Drain(f));
    }
    frames = b.FrameOffsets().size();
    // Closing flushes the buffered bytes, so the parser finds the whole file.
    ASSERT_EQ(std::fclose(f), 0);
  }

  RecordingListener listener;
  CStreamParser parser(&listener);
  // The worker thread waits inside the first entry until the stop is asked.
  listener.onEntry = [&](const JQ_INDEX_ENTRY&) { WaitUntil([&] { return parser.StopRequested(); }); };
  // onEntry is already set by now; the worker reads it without a lock, so it must not change while
  // a run is going.
  ASSERT_EQ(parser.Start(path.c_str(), 0), 1);
  ASSERT_TRUE(listener.WaitForCount(RecordingListener::kEntry, 1));
  parser.Stop();

  EXPECT_EQ(listener.Count(RecordingListener::kTimeRange), 1u);
  // A stopped run still ends with one done event, after at least one stopped event, so done alone
  // doesn't mean that the whole file was indexed.
  EXPECT_EQ(listener.Count(RecordingListener::kDone), 1u);
  EXPECT_GE(listener.Count(RecordingListener::kStopped), 1u);
  // The analyzer honours a stop between its 1 MiB blocks.
  EXPECT_LT(listener.Count(RecordingListener::kEntry), frames / 2) << "the analyzer stopped early";
  EXPECT_EQ(listener.Events().back(), RecordingListener::kDone);
  // Nothing arrives after Stop has returned.
  const size_t events = listener.Events().size();
  // The pause gives a thread that outlived the stop time to show itself by adding an event.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(listener.Events().size(), events);
}

TEST(StreamParser, StartAgainAfterARunEndedOnItsOwn) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ZravStreamBuilder b(Options(false));
  b.AppendVideo(50);
  const std::string path = dir.Write("again.zrav", b.Take());

  RecordingListener listener;
  CStreamParser parser(&listener);
  ASSERT_EQ(parser.Start(path.c_str(), 0), 1);
  ASSERT_TRUE(listener.WaitForCount(RecordingListener::kDone, 1));
  // No Stop comes between the runs: a run that has ended by itself may be followed directly by
  // another Start.
  ASSERT_EQ(parser.Start(path.c_str(), 0), 1);  // closes the first run's index handle
  ASSERT_TRUE(listener.WaitForCount(RecordingListener::kDone, 2));
  parser.Stop();
  EXPECT_EQ(listener.Count(RecordingListener::kTimeRange), 2u);
  // The listener keeps counting over both runs, so the 50 pictures give 100 entries. The second
  // run starts at offset 0 as well and therefore reports the range again.
  EXPECT_EQ(listener.Count(RecordingListener::kEntry), 100u);
  EXPECT_EQ(listener.Count(RecordingListener::kDone), 2u);
}

TEST(StreamParser, DestroyingARunningScannerStopsIt) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("destroy.zrav");
  ASSERT_TRUE(WriteZravFile(path, Options(false), 4u * 1048576));
  RecordingListener listener;
  {
    // The inner scope destroys the parser without a Stop while the listener still exists.
    CStreamParser parser(&listener);
    ASSERT_EQ(parser.Start(path.c_str(), 0), 1);
    // The range is reported before any entry, so leaving the scope right after it is meant to
    // catch the worker in the middle of indexing.
    ASSERT_TRUE(listener.WaitForCount(RecordingListener::kTimeRange, 1));
  }
  // The count is taken after the destructor has returned, so events reported while it was stopping
  // the thread are allowed and only later ones fail the test.
  const size_t events = listener.Events().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(listener.Events().size(), events) << "no callback after destruction";
}

}  // namespace
