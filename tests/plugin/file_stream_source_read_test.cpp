// Frames whose bytes cannot be read whole (a truncated file, a failing read)
// are passed over by playback and export, never handed out with stale bytes;
// and the playback file has one closer when the sink stops from inside its call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_faults.h"
#include "base/jq_file.h"
#include "plugin/file_stream_source.h"
#include "tests/plugin/file_stream_source_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zrav_writer.h"

namespace {

using namespace fsstest;
using namespace jqtest;
using jq_platform::ReadFault;
using jq_platform::ReadFaultKind;

constexpr u32 kVideoFrames = 60;

// Polls pred until it holds; false after a limit far beyond any healthy run.
// Polls pred for up to 10 s (by the clock: a short sleep may return at once, as on Windows).
bool WaitUntilTrue(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return pred();
}

class UnreadableFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    rec_ = WriteRecording(dir_, "clip.zrav", SmallFrames(true), kVideoFrames);
    // Indexed while the file reads normally; the faults are set afterwards.
    ASSERT_TRUE(IndexFile(&src_, &listener_, rec_.path));
    src_.StopIndex();
    ASSERT_EQ(QueueOffsets(&src_), rec_.offsets);
    listener_.file = &rec_.bytes;
  }
  void TearDown() override { jq_platform::ClearReadFaults(); }

  // The frames that lie wholly before offset.
  std::vector<u64> OffsetsEndingBefore(u64 offset) const {
    std::vector<u64> out;
    for (size_t k = 0; k < rec_.offsets.size(); ++k) {
      const u64 end = k + 1 < rec_.offsets.size() ? rec_.offsets[k + 1] : rec_.bytes.size();
      if (end <= offset) out.push_back(rec_.offsets[k]);
    }
    return out;
  }

  TempDir dir_;
  Recording rec_;
  ManualTimer timer_;
  RecordingListener listener_;
  CFileStreamSource src_{timer_.core};
};

struct FaultCase {
  const char* name;
  ReadFaultKind kind;
  size_t frame;  // the fault lies 10 bytes into this frame (kPieces: the piece size)
};

const FaultCase kFaults[] = {
    {"the file ends inside a frame", ReadFaultKind::kEndAt, 70},
    {"reads fail from inside a frame on", ReadFaultKind::kErrorAt, 70},
    {"reads come back 5 bytes at a time", ReadFaultKind::kPieces, 0},
};

ReadFault FaultOf(const FaultCase& c, const Recording& rec) {
  if (c.kind == ReadFaultKind::kPieces) return {c.kind, 5};
  return {c.kind, rec.offsets[c.frame] + 10};
}

TEST_F(UnreadableFrames, PlaybackPassesOverThemAndEndsOnce) {
  ASSERT_GT(rec_.offsets.size(), 100u);
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    const ReadFault fault = FaultOf(c, rec_);
    jq_platform::SetReadFault(rec_.path, fault);
    RecordingSink sink;
    sink.file = &rec_.bytes;
    src_.StopIndex();                    // back to the first frame, end of stream not reported yet
    ASSERT_EQ(src_.Start(&sink, 0), 0);  // opens the playback file under the fault
    timer_.RunMs(20000, [&] { return sink.Ends() > 0; });
    src_.Stop();
    jq_platform::ClearReadFaults();

    const std::vector<u64> expected =
        c.kind == ReadFaultKind::kPieces ? rec_.offsets : OffsetsEndingBefore(fault.offset);
    std::vector<u64> got;
    for (const Delivered& d : sink.Frames()) {
      got.push_back(d.offset);
      EXPECT_TRUE(d.bytesMatch) << "frame at " << d.offset << " handed out with bytes not its own";
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(sink.Ends(), 1u);
  }
}

TEST_F(UnreadableFrames, ExportPassesOverThemCountsThemAndFlagsTheLastOneRead) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    const ReadFault fault = FaultOf(c, rec_);
    jq_platform::SetReadFault(rec_.path, fault);
    RecordingListener listener;
    listener.file = &rec_.bytes;
    src_.SetListener(&listener);
    const std::vector<u64> expected =
        c.kind == ReadFaultKind::kPieces ? rec_.offsets : OffsetsEndingBefore(fault.offset);
    ASSERT_EQ(src_.StartIndexExport(), 1);
    ASSERT_TRUE(listener.WaitForExports(expected.size()));
    src_.StopIndexExport();
    jq_platform::ClearReadFaults();

    const std::vector<Exported> out = listener.ExportedFrames();
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].entry.fileOffset, expected[i]) << i;
      EXPECT_TRUE(out[i].bytesMatch) << i;
      // The flag marks the end of the export: the last frame that could be read.
      EXPECT_EQ(out[i].isLast, i + 1 == out.size() ? 1u : 0u) << i;
    }
    EXPECT_EQ(src_.ExportSkipped(), rec_.offsets.size() - expected.size());
  }
}

TEST_F(UnreadableFrames, ARecordingTruncatedDuringPlaybackEndsWithItsLastWholeFrame) {
  RecordingSink sink;
  sink.file = &rec_.bytes;  // the bytes as they were before the cut
  ASSERT_EQ(src_.Start(&sink, 0), 0);
  timer_.RunMs(20000, [&] { return sink.FrameCount() >= 30; });
  const u64 cut = rec_.offsets[100] + 10;
#if defined(_WIN32)
  EXPECT_FALSE(jqtest::CutFileTo(rec_.path, cut));
  src_.Stop();
  GTEST_SKIP() << "the system keeps a file open for reading from being cut";
#endif
  ASSERT_TRUE(jqtest::CutFileTo(rec_.path, cut));
  timer_.RunMs(20000, [&] { return sink.Ends() > 0; });
  src_.Stop();

  std::vector<u64> got;
  for (const Delivered& d : sink.Frames()) {
    got.push_back(d.offset);
    EXPECT_TRUE(d.bytesMatch) << "frame at " << d.offset << " handed out with bytes not its own";
  }
  EXPECT_EQ(got, OffsetsEndingBefore(cut));
  EXPECT_EQ(sink.Ends(), 1u);
}

// ---- on the real timer threads ----

// The sink stops playback from inside OnFrame while the host stops and starts
// it: the playback file has one owner that closes it, under its lock (the
// thread sanitizer sees every access), and no handle is left open.
TEST(FileStreamSourceThreads, StopInsideOnFrameAndHostStopOrStartShareOneCloser) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Recording rec = WriteRecording(dir, "clip.zrav", SmallFrames(true), 100);
  MediaTimerCore* core = MediaTimerCore::Create(2, 1);
  ASSERT_NE(core, nullptr);
  {
    RecordingListener listener;
    RecordingSink sink;
    std::atomic<int> entered{0};
    CFileStreamSource src(core);
    ASSERT_TRUE(IndexFile(&src, &listener, rec.path));
    src.StopIndex();
    sink.onFrame = [&](const Delivered&) {
      ++entered;  // the host goes on from here while this call stops playback
      src.Stop();
    };
    for (int round = 0; round < 200; ++round) {
      const int before = entered.load();
      ASSERT_EQ(src.Start(&sink, 0), 0);
      ASSERT_TRUE(WaitUntilTrue([&] { return entered.load() > before; }));
      if (round % 2 == 0) {
        src.Stop();
      } else {
        ASSERT_EQ(src.Start(&sink, 0), 0);
        src.Stop();
      }
      src.StopIndex();  // back to the first frame
    }
    src.Stop();
    EXPECT_GE(entered.load(), 200);
    JQ_SOFT_BASE::CJQFile exclusive;
    EXPECT_EQ(
        exclusive.Open(rec.path.c_str(), JQ_GENERIC_READ, 0, JQ_OPEN_EXISTING, JQ_FILE_ATTRIBUTE_NORMAL), 1u)
        << "a playback handle was left open";
  }
  MediaTimerCore::Destroy(core);
}

}  // namespace
