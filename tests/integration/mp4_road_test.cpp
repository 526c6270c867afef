// ffmpeg-made MP4 files through the loaded module: indexed to OnIndexResult(1, 1),
// then played and exported, and played again by a new instance that loaded the saved
// index. The host gets exactly the bytes the file parser handed to the index (the
// parameter sets, start codes and ADTS headers), never the raw bytes at the offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/module_fixture.h"
#include "tests/streamparser/mp4/mp4_test_util.h"
#include "tests/support/mp4_samples.h"

namespace jqtest {
namespace {

void ExpectIndexedBytes(const std::vector<DeliveredFrame>& frames, const std::vector<Mp4Record>& indexed) {
  ASSERT_EQ(frames.size(), indexed.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("delivery " + std::to_string(i));
    ASSERT_TRUE(frames[i].pointersValid);
    EXPECT_EQ(frames[i].payloadOffset, 0);
    EXPECT_EQ(frames[i].info.frameLength, indexed[i].frame.frameLength);
    ASSERT_EQ(frames[i].bytes, indexed[i].bytes);
  }
}

class Mp4RoadTest : public StartedModuleTest, public testing::WithParamInterface<const char*> {};

TEST_P(Mp4RoadTest, PlaysAndExportsTheIndexedFramesAlsoFromASavedIndex) {
  const std::string path = Mp4SamplePath(GetParam());
  const Mp4Parse parsed = ParseMp4(path);
  ASSERT_EQ(parsed.result, SP_OK);
  ASSERT_EQ(parsed.records.size(), Mp4SamplePackets(GetParam()).size());

  std::vector<u8> saved;
  {
    HostInstance instance(&module());
    ASSERT_TRUE(instance.ok());
    RecordingListener listener;
    IndexFromWorker(instance, listener, path);
    if (HasFatalFailure()) return;
    saved = instance.Source().SavedIndex();
    ASSERT_EQ(saved.size(), 40u + 120u * parsed.records.size());

    RecordingSink sink;
    ExpectIndexedBytes(PlayToEnd(instance, sink), parsed.records);

    ASSERT_EQ(instance.Source().StartIndexExport(), 1);
    ASSERT_TRUE(listener.WaitExportDone(kHangGuard));
    const std::vector<RecordingListener::ExportedFrame> exported = listener.Exports();
    ASSERT_EQ(exported.size(), parsed.records.size());
    for (size_t i = 0; i < exported.size(); ++i) {
      SCOPED_TRACE("export " + std::to_string(i));
      ASSERT_EQ(exported[i].bytes, parsed.records[i].bytes);
      EXPECT_EQ(exported[i].isLast, i + 1 == exported.size() ? 1u : 0u);
    }
  }

  // A new instance with the saved index: the movie box is read again for the frames.
  HostInstance second(&module());
  ASSERT_TRUE(second.ok());
  RecordingListener listener;
  second.Source().SetListener(listener.Interface());
  ASSERT_EQ(second.Source().SetFileName(path.c_str()), 1);
  ASSERT_EQ(second.Source().SetIndex(saved.data(), static_cast<u32>(saved.size())), 1);
  ASSERT_EQ(second.Source().StartIndex(), 1);
  ASSERT_EQ(listener.IndexResults().size(), 1u);
  RecordingSink sink;
  ExpectIndexedBytes(PlayToEnd(second, sink), parsed.records);
}

INSTANTIATE_TEST_SUITE_P(Samples, Mp4RoadTest,
                         testing::Values("h264_aac", "h264_aac_faststart", "mpeg4_aac", "h264_only"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace jqtest
