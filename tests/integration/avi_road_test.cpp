// ffmpeg-made AVI files through the loaded module: indexed to OnIndexResult(1, 1) and
// played from end to end, every delivered frame the bytes of its chunk in the file
// with the payload behind the chunk header, and one end of stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/module_fixture.h"
#include "tests/support/avi_samples.h"

namespace jqtest {
namespace {

constexpr float kFastSpeed = 8.0f;
constexpr s64 kChunkHeaderBytes = 8;

class AviRoadTest : public StartedModuleTest, public testing::WithParamInterface<const char*> {};

TEST_P(AviRoadTest, IndexesAndPlaysEveryChunkAsItIsInTheFile) {
  const std::string name = GetParam();
  const std::string path = AviSamplePath(name);
  const std::vector<u8> file = ReadWholeFile(path);
  const std::vector<AviPacket> packets = AviSamplePackets(name);
  ASSERT_FALSE(packets.empty());

  HostInstance instance(&module());
  ASSERT_TRUE(instance.ok());
  RecordingListener listener;
  IndexFromWorker(instance, listener, path);
  if (HasFatalFailure()) return;

  RecordingSink sink;
  ASSERT_EQ(instance.Stream().SetSpeed(kFastSpeed), 0);
  ASSERT_EQ(instance.Stream().Start(sink.Interface(), 3), 0);
  ASSERT_TRUE(sink.WaitEndOfStream(kHangGuard));
  EXPECT_TRUE(sink.WaitQuiet(200ms, kHangGuard));
  EXPECT_EQ(instance.Stream().Stop(), 0);
  EXPECT_EQ(sink.EndCount(), 1u);

  // Every packet once, in file order, as the file holds it.
  const std::vector<DeliveredFrame> frames = sink.Frames();
  ASSERT_EQ(frames.size(), packets.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("delivery " + std::to_string(i));
    const DeliveredFrame& f = frames[i];
    const u64 chunk = packets[i].pos - kChunkHeaderBytes;
    ASSERT_TRUE(f.pointersValid);
    EXPECT_EQ(f.payloadOffset, kChunkHeaderBytes);
    ASSERT_EQ(f.bytes.size(), packets[i].size + kChunkHeaderBytes);
    EXPECT_TRUE(
        std::equal(f.bytes.begin(), f.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(chunk)));
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, AviRoadTest,
                         testing::Values("h264_pcm", "xvid_alaw", "divx_mp3", "mjpeg_mulaw"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace jqtest
