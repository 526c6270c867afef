// A saved index taken from one instance and handed to a new instance of the
// same file: the new one accepts it without indexing again, inside
// StartIndex, and plays exactly what the first one played.
#include <gtest/gtest.h>

#include <thread>

#include "tests/integration/module_fixture.h"

namespace jqtest {
namespace {

constexpr u32 kVideoFrames = 50;

TEST_F(StartedModuleTest, ASavedIndexIsAcceptedInsideStartIndexAndPlaysTheSame) {
  const Recording rec = WriteRecording(dir_, "saved.zrav", kVideoFrames);
  ASSERT_FALSE(rec.path.empty());

  std::vector<u8> saved;
  std::vector<DeliveredFrame> firstPlay;
  {
    HostInstance first(&module());
    ASSERT_TRUE(first.ok());
    RecordingListener listener;
    first.Source().SetListener(listener.Interface());
    ASSERT_EQ(first.Source().SetFileName(rec.path.c_str()), 1);
    ASSERT_EQ(first.Source().StartIndex(), 1);
    std::optional<RecordingListener::IndexResult> result = listener.WaitIndexResult(kHangGuard);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->ok, 1u);
    saved = first.Source().SavedIndex();
    ASSERT_EQ(saved.size(), 40u + 120u * rec.FrameCount());
    RecordingSink sink;
    firstPlay = PlayToEnd(first, sink);
    ASSERT_EQ(firstPlay.size(), rec.FrameCount());
  }

  HostInstance second(&module());
  ASSERT_TRUE(second.ok());
  RecordingListener listener;
  FileSourceRef& source = second.Source();
  source.SetListener(listener.Interface());
  ASSERT_EQ(source.SetFileName(rec.path.c_str()), 1);
  ASSERT_EQ(source.SetIndex(saved.data(), static_cast<u32>(saved.size())), 1);
  EXPECT_EQ(source.SetIndex(saved.data(), static_cast<u32>(saved.size())), 0) << "only an empty index loads";

  // The finished index covers the file: the result and the time range come
  // from within StartIndex, on this thread, and no scan follows.
  ASSERT_EQ(source.StartIndex(), 1);
  std::vector<RecordingListener::IndexResult> results = listener.IndexResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].ok, 1u);
  EXPECT_EQ(results[0].fromWorker, 0u);
  EXPECT_EQ(results[0].thread, std::this_thread::get_id());
  EXPECT_EQ(listener.TimeRanges(), (std::vector<std::pair<u32, u32>>{{rec.StartTime(), rec.EndTime()}}));
  EXPECT_EQ(source.SavedIndex(), saved);

  RecordingSink sink;
  std::vector<DeliveredFrame> secondPlay = PlayToEnd(second, sink);
  ASSERT_EQ(secondPlay.size(), firstPlay.size());
  for (size_t i = 0; i < secondPlay.size(); ++i) {
    SCOPED_TRACE("delivery " + std::to_string(i));
    ASSERT_EQ(secondPlay[i].bytes, firstPlay[i].bytes);
    EXPECT_EQ(secondPlay[i].payloadOffset, firstPlay[i].payloadOffset);
    EXPECT_TRUE(SameFrameInfo(secondPlay[i].info, firstPlay[i].info));
    EXPECT_EQ(secondPlay[i].source, second.Object());
  }
  EXPECT_EQ(listener.IndexResults().size(), 1u) << "nothing was indexed again";
}

}  // namespace
}  // namespace jqtest
