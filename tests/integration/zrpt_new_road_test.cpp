// ZRPT and New recordings through the loaded module: indexed to OnIndexResult(1, 1),
// every exported entry carrying what the writer put into its frame, and playback
// handing over every frame exactly as stored.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tests/integration/device_road.h"
#include "tests/integration/module_fixture.h"
#include "tests/support/new_writer.h"
#include "tests/support/zrpt_writer.h"

namespace jqtest {
namespace {

constexpr u32 kVideoFrames = 60;

template <typename Builder, typename Options>
DeviceRecording Make(const std::string& name, const Options& options) {
  Builder b(options);
  b.AppendVideo(kVideoFrames);
  DeviceRecording r{name, {}, b.Frames()};
  r.bytes = b.Take();
  return r;
}

std::vector<DeviceRecording> Recordings() {
  NewStreamOptions h264;
  h264.dataEvery = 10;
  NewStreamOptions mpeg4;
  mpeg4.codec = 1;
  mpeg4.audio.rateIndex = 4;
  mpeg4.audio.codec = 7;
  return {Make<ZrptStreamBuilder>("ZRPT", ZrptStreamOptions{}), Make<NewStreamBuilder>("New codec 4", h264),
          Make<NewStreamBuilder>("New codec 1", mpeg4)};
}

class ZrptNewRoadTest : public StartedModuleTest {};

TEST_F(ZrptNewRoadTest, IndexExportAndPlayEveryFrameAsWritten) {
  for (const DeviceRecording& rec : Recordings()) ExpectRoadAsWritten(&module(), dir_, rec);
}

// The last 64 KiB of this recording hold P frames only. Their date is that of the
// key frame before them, never that of a key frame the scan read at the head.
TEST_F(ZrptNewRoadTest, NewTimeRangeEndsAtTheDateOfTheTailsOwnKeyFrame) {
  NewStreamOptions o;
  o.deltaFrameBytes = 4000;  // a group of pictures is about 100 KB
  NewStreamBuilder b(o);
  b.AppendVideo(4 * o.fps);  // key frames at 0, 1, 2 and 3 s
  const std::vector<WrittenFrame> frames = b.Frames();
  const std::vector<u8> bytes = b.Take();
  u64 lastKey = 0;
  for (const WrittenFrame& w : frames) {
    if (w.key) lastKey = w.offset;
  }
  ASSERT_GT(bytes.size() - lastKey, 65536u) << "the tail must hold no key frame";
  const std::string path = dir_.Write("tail.new", bytes);
  HostInstance instance(&module());
  ASSERT_TRUE(instance.ok());
  RecordingListener listener;
  instance.Source().SetListener(listener.Interface());
  ASSERT_EQ(instance.Source().SetFileName(path.c_str()), 1);
  ASSERT_EQ(instance.Source().StartIndex(), 1);
  ASSERT_TRUE(listener.WaitIndexResult(kHangGuard).has_value());
  const u32 start = LocalSeconds(frames.front().date);
  EXPECT_EQ(listener.TimeRanges(), (std::vector<std::pair<u32, u32>>{{start, start + 3}}));
}

}  // namespace
}  // namespace jqtest
