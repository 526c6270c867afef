// Preview of an indexed file: which frames each mode hands over, its pace,
// its refusals, restarts and stops (also from inside the listener's calls),
// frames that cannot be read, and preview beside playback on the real timer.
// A hand-driven media timer makes every tick deterministic.
#include "plugin/media_preview.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/file_stream_source.h"
#include "tests/plugin/file_stream_source_test_util.h"
#include "tests/support/read_fault.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zrav_writer.h"

namespace {

using namespace fsstest;
using namespace jqtest;

// Polls pred until it holds; false after a minute (a hang guard, not a timing check).
bool WaitUntil(const std::function<bool()>& pred) {
  for (int i = 0; i < 60000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pred();
}

struct Previewed {
  s64 offset = -1;  // the file offset whose bytes these are; -1 when they are no frame of the file
  u32 frameType = 0;
  u32 time = 0;
  u32 frameLength = 0;
  bool payloadAtHeader = false;  // pPayload - pFrame is the frame's header length
  s64 ms = -1;                   // fake clock at delivery
};

// Records every preview call and finds each frame's bytes in the file.
class PreviewRecorder : public IJQPreviewListener {
 public:
  void Destroy(u32) override {}
  s32 OnPreviewFrame(JQ_FRAME_INFO* info) override {
    Previewed p;
    p.frameType = info->frameType;
    p.time = info->time;
    p.frameLength = info->frameLength;
    p.ms = clock != nullptr ? clock->NowMs() : -1;
    for (u64 offset : *offsets) {
      if (info->frameLength <= file->size() - offset &&
          std::memcmp(info->pFrame, file->data() + offset, info->frameLength) == 0) {
        p.offset = static_cast<s64>(offset);
        // ZRAV: 24 header bytes, then extLength (header byte 22) bytes of extension blocks.
        p.payloadAtHeader = info->pPayload - info->pFrame == 24 + (*file)[offset + 22];
        break;
      }
    }
    size_t count = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      frames_.push_back(p);
      count = frames_.size();
    }
    if (onFrame) onFrame(count);
    return 0;
  }
  s32 OnPreviewEnd() override {
    size_t count = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      count = ++ends_;
    }
    if (onEnd) onEnd(count);
    return 0;
  }

  std::vector<Previewed> Frames() {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_;
  }
  std::vector<s64> Offsets() {
    std::vector<s64> out;
    for (const Previewed& p : Frames()) out.push_back(p.offset);
    return out;
  }
  size_t FrameCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_.size();
  }
  size_t Ends() {
    std::lock_guard<std::mutex> guard(lock_);
    return ends_;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    frames_.clear();
    ends_ = 0;
  }

  const std::vector<u8>* file = nullptr;
  const std::vector<u64>* offsets = nullptr;
  FakeClock* clock = nullptr;
  std::function<void(size_t)> onFrame;  // with the number of frames so far, this one included
  std::function<void(size_t)> onEnd;    // with the number of end calls so far

 private:
  std::mutex lock_;
  std::vector<Previewed> frames_;
  size_t ends_ = 0;
};

class Preview : public ::testing::Test {
 protected:
  // Writes and indexes a recording of videoFrames pictures, a key frame every gop.
  void Prepare(const ZravStreamOptions& options, u32 videoFrames) {
    ASSERT_TRUE(dir.ok());
    rec = WriteRecording(dir, "clip.zrav", options, videoFrames);
    preview.file = &rec.bytes;
    preview.offsets = &rec.offsets;
    preview.clock = &timer.clock;
    ASSERT_TRUE(IndexFile(&src, &listener, rec.path));
    src.StopIndex();
  }
  // The video frames the queue holds from the key frame at or before from,
  // up to the last one not later than last.
  std::vector<s64> VideoFrom(u32 from, u32 last) {
    const JQ_INDEX_ENTRY* key = src.GetKeyFrame(from);
    std::vector<s64> out;
    if (key == nullptr) return out;
    JQ_INDEX_ENTRY e;
    bool inside = false;
    for (u32 i = 0; src.Queue()->CopyAt(i, &e); ++i) {
      inside = inside || e.fileOffset == key->fileOffset;
      if (!inside || e.info.frameType != 1) continue;
      if (e.time > last) break;
      out.push_back(static_cast<s64>(e.fileOffset));
    }
    return out;
  }
  // Runs the timer until the preview has reported its end (or limitMs passed).
  void RunToEnd(s64 limitMs = 20000) {
    timer.RunMs(limitMs, [&] { return preview.Ends() > 0; });
  }

  TempDir dir;
  Recording rec;
  ManualTimer timer;
  RecordingListener listener;
  PreviewRecorder preview;
  CFileStreamSource src{timer.core};
};

// Six seconds at 25 fps, a key frame every two seconds (at kT, kT + 2, kT + 4), with audio.
constexpr u32 kFrames = 150;
constexpr u32 kGop = 50;

TEST_F(Preview, EachModeHandsOverTheVideoOfItsSpanFromTheKeyFrameThenTheEnd) {
  ASSERT_NO_FATAL_FAILURE(Prepare(SmallFrames(true, kGop), kFrames));
  const u32 last = kT + 5;
  struct Case {
    const char* name;
    u32 single;
    u32 from;
    u32 to;
    u32 through;  // time of the last frame handed over
    s64 periodMs;
  } cases[] = {
      // The key frame and the other pictures of its second.
      {"picture at a key frame", 1, kT + 2, 0, kT + 2, 1},
      // From the key frame before, through the second of from.
      {"picture inside a group", 1, kT + 3, kT + 3, kT + 3, 1},
      {"paced span", 0, kT + 1, kT + 3, kT + 3, 40},
      {"paced span without an end", 0, kT + 2, 0, last, 40},
      {"fast span", 2, kT + 1, kT + 3, kT + 3, 1},
      {"fast span without an end", 7, kT + 4, 0, last, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    preview.Clear();
    ASSERT_EQ(src.StartPreview(c.from, c.to, c.single, &preview), 1);
    EXPECT_EQ(timer.Clients(), 1);
    RunToEnd();
    const std::vector<Previewed> frames = preview.Frames();
    EXPECT_EQ(preview.Offsets(), VideoFrom(c.from, c.through)) << "audio and data are never handed over";
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].frameType, 1u) << i;
      EXPECT_TRUE(frames[i].payloadAtHeader) << i;
      if (i > 0) {
        EXPECT_EQ(frames[i].ms - frames[i - 1].ms, c.periodMs) << i;
      }
    }
    // The end again at every later tick, and nothing more.
    const size_t ends = preview.Ends();
    timer.RunMs(c.periodMs * 10);
    EXPECT_EQ(preview.FrameCount(), frames.size());
    EXPECT_GE(preview.Ends(), ends + 9);
    EXPECT_EQ(src.StopPreview(), 1);
    EXPECT_EQ(timer.Clients(), 0);
  }
}

TEST_F(Preview, ThePaceOfASpanFollowsTheLastKeyFramesRate) {
  struct Case {
    const char* name;
    u32 fps;
    bool rateCleared;  // the key frames carry no rate (a saved index with rate 0)
    s64 periodMs;
  } cases[] = {
      {"25 fps", 25, false, 40},
      {"30 fps: 1000 / 30 in whole milliseconds", 30, false, 33},
      {"no rate: as for 25 fps", 25, true, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZravStreamOptions o = SmallFrames(false, c.fps);
    o.fps = c.fps;
    TempDir d;
    ASSERT_TRUE(d.ok());
    const Recording r = WriteRecording(d, "rate.zrav", o, 3 * c.fps);
    CFileStreamSource s(timer.core);
    if (c.rateCleared) {
      std::vector<u8> block = IndexAndSave(r.path);
      ASSERT_FALSE(block.empty());
      for (size_t i = 0; i < r.offsets.size(); ++i) PutU32(&block, EntryAt(i) + kEntryFrameRate, 0);
      ASSERT_EQ(s.SetIndex(block.data(), static_cast<u32>(block.size())), 1);
      ASSERT_EQ(s.SetFileName(r.path.c_str()), 1);
    } else {
      ASSERT_TRUE(IndexFile(&s, &listener, r.path));
      s.StopIndex();
    }
    PreviewRecorder p;
    p.file = &r.bytes;
    p.offsets = &r.offsets;
    p.clock = &timer.clock;
    ASSERT_EQ(s.StartPreview(kT, kT + 1, 0, &p), 1);
    timer.RunMs(1000);
    s.StopPreview();
    const std::vector<Previewed> frames = p.Frames();
    ASSERT_GE(frames.size(), 5u);
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].ms - frames[i - 1].ms, c.periodMs) << i;
  }
  // Rates no period can be made of.
  EXPECT_EQ(PreviewIntervalMs(kPreviewSpan, 0), 40u);
  EXPECT_EQ(PreviewIntervalMs(kPreviewSpan, -30), 40u);
  EXPECT_EQ(PreviewIntervalMs(kPreviewSpan, 5000), 1u);
  EXPECT_EQ(PreviewIntervalMs(kPreviewPicture, 0), 1u);
}

TEST_F(Preview, RefusalsLeaveNothingRunning) {
  ASSERT_NO_FATAL_FAILURE(Prepare(SmallFrames(true, kGop), kFrames));
  u32 firstTime = 0;
  u32 lastTime = 0;  // the last video frame's second, also the last valid date of the index
  ASSERT_EQ(src.GetTimeRange(&firstTime, &lastTime), 1);
  struct Case {
    const char* name;
    u32 from;
    u32 to;
    u32 single;
    bool listener;
  } cases[] = {
      {"no listener", kT, kT + 1, 0, false},
      {"a paced span whose end is not after its start", kT + 2, kT + 2, 0, true},
      {"a start not before the last valid time", lastTime, 0, 1, true},
      {"a start before the first key frame", kT - 1, kT + 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(src.StartPreview(c.from, c.to, c.single, c.listener ? &preview : nullptr), 0);
    EXPECT_EQ(timer.Clients(), 0);
  }
  // A second start that is refused stops the first preview too.
  ASSERT_EQ(src.StartPreview(kT, kT + 1, 0, &preview), 1);
  EXPECT_EQ(src.StartPreview(kT - 1, kT + 1, 0, &preview), 0);
  EXPECT_EQ(timer.Clients(), 0);

  // An index that is not finished, and an instance without a media timer.
  CFileStreamSource unindexed(timer.core);
  ASSERT_EQ(unindexed.SetFileName(rec.path.c_str()), 1);
  EXPECT_EQ(unindexed.StartPreview(kT, kT + 1, 0, &preview), 0);
  CFileStreamSource noTimer(nullptr);
  ASSERT_TRUE(IndexFile(&noTimer, &listener, rec.path));
  noTimer.StopIndex();
  EXPECT_EQ(noTimer.StartPreview(kT, kT + 1, 0, &preview), 0);
  // The file is gone.
  ASSERT_EQ(std::rename(rec.path.c_str(), dir.Path("moved.zrav").c_str()), 0);
  EXPECT_EQ(src.StartPreview(kT, kT + 1, 0, &preview), 0);
  EXPECT_EQ(timer.Clients(), 0);
  timer.RunMs(100);
  EXPECT_EQ(preview.FrameCount(), 0u);
  EXPECT_EQ(preview.Ends(), 0u);
}

TEST_F(Preview, ASecondStartStopsTheFirst) {
  ASSERT_NO_FATAL_FAILURE(Prepare(SmallFrames(true, kGop), kFrames));
  ASSERT_EQ(src.StartPreview(kT, kT + 5, 0, &preview), 1);
  timer.RunMs(200);
  const size_t first = preview.FrameCount();
  ASSERT_GT(first, 0u);
  ASSERT_EQ(src.StartPreview(kT + 4, 0, 1, &preview), 1);
  EXPECT_EQ(timer.Clients(), 1);
  RunToEnd();
  const std::vector<s64> offsets = preview.Offsets();
  const std::vector<s64> picture = VideoFrom(kT + 4, kT + 4);
  ASSERT_EQ(offsets.size(), first + picture.size());
  EXPECT_EQ(std::vector<s64>(offsets.begin() + static_cast<long>(first), offsets.end()), picture);
  src.StopPreview();
}

TEST_F(Preview, StopAndStartFromInsideTheListenersCalls) {
  ASSERT_NO_FATAL_FAILURE(Prepare(SmallFrames(true, kGop), kFrames));
  const std::vector<s64> second = VideoFrom(kT + 2, kT + 2);
  struct Case {
    const char* name;
    bool inEnd;    // in OnPreviewEnd, else in the third OnPreviewFrame
    bool stop;     // StopPreview first
    bool restart;  // then StartPreview of the picture at kT + 2
    bool valid;    // the restart is one that can run
  } cases[] = {
      {"stop in a frame", false, true, false, true},
      {"restart in a frame", false, false, true, true},
      {"stop, then restart, in a frame", false, true, true, true},
      {"refused restart in a frame", false, false, true, false},
      {"stop at the end", true, true, false, true},
      {"restart at the end", true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    preview.Clear();
    s32 stopAnswer = -1;
    s32 startAnswer = -1;
    bool armed = true;
    auto act = [&] {
      if (!armed) return;
      armed = false;
      if (c.stop) stopAnswer = src.StopPreview();
      if (c.restart) startAnswer = src.StartPreview(c.valid ? kT + 2 : kT - 1, 0, 1, &preview);
    };
    preview.onFrame = [&](size_t n) {
      if (!c.inEnd && n == 3) act();
    };
    preview.onEnd = [&](size_t) {
      if (c.inEnd) act();
    };
    ASSERT_EQ(src.StartPreview(kT, 0, 1, &preview), 1);
    timer.RunMs(500, [&] { return !armed; });
    ASSERT_FALSE(armed);
    if (c.stop) {
      EXPECT_EQ(stopAnswer, 1);
    }
    if (c.restart) {
      EXPECT_EQ(startAnswer, c.valid ? 1 : 0);
    }
    const size_t before = preview.FrameCount();
    const bool runs = c.restart && c.valid;
    timer.RunMs(200);
    EXPECT_EQ(timer.Clients(), runs ? 1 : 0);
    if (runs) {
      const std::vector<s64> offsets = preview.Offsets();
      ASSERT_EQ(offsets.size(), before + second.size());
      EXPECT_EQ(std::vector<s64>(offsets.begin() + static_cast<long>(before), offsets.end()), second);
    } else {
      EXPECT_EQ(preview.FrameCount(), before) << "nothing after the stop";
    }
    preview.onFrame = nullptr;
    preview.onEnd = nullptr;
    EXPECT_EQ(src.StopPreview(), 1);
    EXPECT_EQ(timer.Clients(), 0);
  }
}

TEST_F(Preview, FramesThatCannotBeReadWholeAreNeverHandedOut) {
  ASSERT_NO_FATAL_FAILURE(Prepare(SmallFrames(true, kGop), kFrames));
  // The file seems to end in the middle of the 40th picture.
  const std::vector<s64> all = VideoFrom(kT, kT + 5);
  const u64 cut = static_cast<u64>(all[40]) + 100;
  ScopedReadFault fault(rec.path, ScopedReadFault::Kind::kEndAt, cut);
  ASSERT_EQ(src.StartPreview(kT, 0, 2, &preview), 1);
  RunToEnd();
  src.StopPreview();
  EXPECT_EQ(preview.Offsets(), std::vector<s64>(all.begin(), all.begin() + 40));
}

TEST_F(Preview, FramesLongerThanTheBufferAreHandedOverWhole) {
  ZravStreamOptions o = SmallFrames(true, 30);
  o.keyFrameBytes = 1500000;  // the first frame of the file
  ASSERT_NO_FATAL_FAILURE(Prepare(o, 30));
  ASSERT_EQ(src.StartPreview(kT, 0, 1, &preview), 1);
  RunToEnd();
  src.StopPreview();
  const std::vector<Previewed> frames = preview.Frames();
  ASSERT_EQ(preview.Offsets(), VideoFrom(kT, kT));
  EXPECT_GT(frames.front().frameLength, kFrameBufferBytes);
}

// ---- on the real timer threads ----

TEST(PreviewThreads, PreviewAndPlaybackOfOneInstanceRunSideBySide) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteRecording(dir, "clip.zrav", SmallFrames(true, kGop), 200);
  MediaTimerCore* core = MediaTimerCore::Create(2, 1);
  ASSERT_NE(core, nullptr);
  {
    RecordingListener listener;
    RecordingSink sink;
    sink.file = &rec.bytes;
    PreviewRecorder preview;
    preview.file = &rec.bytes;
    preview.offsets = &rec.offsets;
    CFileStreamSource src(core);
    sink.expectedSource = &src;
    ASSERT_TRUE(IndexFile(&src, &listener, rec.path));
    src.SetSpeed(10.0f);
    ASSERT_EQ(src.Start(&sink, 0), 0);
    // Pictures one after another while playback runs, then a fast span.
    // Each preview is stopped before the next, as a host does: an ended one
    // reports its end at every tick until then, so a late end of the last one
    // could otherwise pass for the end of the next.
    for (u32 s = 0; s < 6; ++s) {
      src.StopPreview();
      preview.Clear();
      ASSERT_EQ(src.StartPreview(kT + s, 0, 1, &preview), 1);
      ASSERT_TRUE(WaitUntil([&] { return preview.Ends() > 0; }));
    }
    src.StopPreview();
    preview.Clear();
    ASSERT_EQ(src.StartPreview(kT, 0, 2, &preview), 1);
    ASSERT_TRUE(WaitUntil([&] { return preview.Ends() > 0; }));
    ASSERT_TRUE(sink.WaitForEnd());
    src.StopPreview();
    src.Stop();

    std::vector<u64> played;
    for (const Delivered& d : sink.Frames()) {
      played.push_back(d.offset);
      EXPECT_TRUE(d.bytesMatch);
    }
    EXPECT_EQ(played, rec.offsets) << "playback is not disturbed by the preview";
    std::vector<s64> video;
    for (size_t k = 0; k < rec.offsets.size(); ++k) {
      if (rec.bytes[rec.offsets[k] + 4] != kZravKindAudio) video.push_back(static_cast<s64>(rec.offsets[k]));
    }
    EXPECT_EQ(preview.Offsets(), video) << "the preview's cursor is its own";
  }
  MediaTimerCore::Destroy(core);
}

}  // namespace
