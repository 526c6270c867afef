// A saved index is a byte form, the same from every build: the committed
// index of a writer-made recording (tests/data/index/, written by the Linux
// build) equals what this build saves for the same recording, and loads here
// without indexing again. On the Windows build this is the Linux index loading
// there, and the Windows index equal to the one Linux loads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/module_fixture.h"

namespace jqtest {
namespace {

constexpr u32 kVideoFrames = 50;
constexpr char kCommitted[] = JQ_TEST_DATA_DIR "/index/zrav_50_pictures.index";
// The head's modification and creation times (bytes 16-31) are the file's own.
constexpr size_t kTimesAt = 16;
constexpr size_t kTimesBytes = 16;

std::vector<u8> WithoutTimes(std::vector<u8> block) {
  if (block.size() >= kTimesAt + kTimesBytes) std::memset(block.data() + kTimesAt, 0, kTimesBytes);
  return block;
}

TEST_F(StartedModuleTest, TheCommittedSavedIndexIsWhatThisBuildSavesAndLoads) {
  const Recording rec = WriteRecording(dir_, "road.zrav", kVideoFrames);
  ASSERT_FALSE(rec.path.empty());

  std::vector<u8> saved;
  std::vector<DeliveredFrame> indexedPlay;
  {
    HostInstance first(&module());
    ASSERT_TRUE(first.ok());
    RecordingListener listener;
    ASSERT_NO_FATAL_FAILURE(IndexFromWorker(first, listener, rec.path));
    saved = first.Source().SavedIndex();
    ASSERT_EQ(saved.size(), 40u + 120u * rec.FrameCount());
    RecordingSink sink;
    indexedPlay = PlayToEnd(first, sink);
    ASSERT_EQ(indexedPlay.size(), rec.FrameCount());
  }

  const char* update = std::getenv("JQ_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream out(kCommitted, std::ios::binary | std::ios::trunc);
    const std::vector<u8> block = WithoutTimes(saved);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    ASSERT_TRUE(out.flush()) << "cannot write " << kCommitted;
  }
  std::ifstream in(kCommitted, std::ios::binary);
  ASSERT_TRUE(in) << kCommitted << " is missing: run the suite once with JQ_UPDATE_GOLDEN=1 on Linux";
  const std::vector<u8> committed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(WithoutTimes(saved), committed) << "this build saves other bytes than the committed index";

  // The committed index with this copy's file times loads and plays without indexing.
  std::vector<u8> loaded = committed;
  ASSERT_GE(loaded.size(), kTimesAt + kTimesBytes);
  std::memcpy(loaded.data() + kTimesAt, saved.data() + kTimesAt, kTimesBytes);
  HostInstance second(&module());
  ASSERT_TRUE(second.ok());
  RecordingListener listener;
  second.Source().SetListener(listener.Interface());
  ASSERT_EQ(second.Source().SetFileName(rec.path.c_str()), 1);
  ASSERT_EQ(second.Source().SetIndex(loaded.data(), static_cast<u32>(loaded.size())), 1);
  ASSERT_EQ(second.Source().StartIndex(), 1);
  const std::vector<RecordingListener::IndexResult> results = listener.IndexResults();
  ASSERT_EQ(results.size(), 1u) << "the loaded index was taken within StartIndex";
  EXPECT_EQ(results[0].ok, 1u);
  EXPECT_EQ(results[0].fromWorker, 0u);
  EXPECT_EQ(second.Source().SavedIndex(), loaded);

  RecordingSink sink;
  const std::vector<DeliveredFrame> loadedPlay = PlayToEnd(second, sink);
  ASSERT_EQ(loadedPlay.size(), indexedPlay.size());
  for (size_t i = 0; i < loadedPlay.size(); ++i) {
    SCOPED_TRACE("delivery " + std::to_string(i));
    ASSERT_EQ(loadedPlay[i].bytes, indexedPlay[i].bytes);
    EXPECT_TRUE(SameFrameInfo(loadedPlay[i].info, indexedPlay[i].info));
  }
  EXPECT_EQ(listener.IndexResults().size(), 1u) << "nothing was indexed again";
}

}  // namespace
}  // namespace jqtest
