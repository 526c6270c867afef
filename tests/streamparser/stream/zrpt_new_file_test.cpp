// ZRPT and New files indexed through SP_OpenFileIndex: recognised from their
// bytes (also behind leading garbage), every frame at the writer's offset with
// status 0, the last one delivered by the file's end, and the same golden dump
// as the stream parser gives in every chunking.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "streamparser/core/sp_api.h"
#include "streamparser/stream/new_stream.h"
#include "streamparser/stream/zrpt_stream.h"
#include "tests/streamparser/stream/written_file_checks.h"
#include "tests/support/file_index_harness.h"
#include "tests/support/golden_file.h"
#include "tests/support/new_writer.h"
#include "tests/support/stream_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zrpt_writer.h"

namespace jqtest {
namespace {

constexpr u64 kMiB = 1048576;

struct Recording {
  const char* name;
  std::function<IStreamAnalzyer*()> parser;
  std::vector<u8> bytes;
  std::vector<WrittenFrame> frames;
  u32 streamType;  // of the video records
};

template <typename Builder>
Recording Take(const char* name, std::function<IStreamAnalzyer*()> parser, Builder& b, u32 streamType) {
  Recording r{name, std::move(parser), {}, b.Frames(), streamType};
  r.bytes = b.Take();
  return r;
}

// About 3 MiB of each: frames straddle the 1 MiB read blocks.
std::vector<Recording> Recordings(u64 size) {
  std::vector<Recording> out;
  {
    ZrptStreamOptions o;
    o.keyFrameBytes = 60000;
    o.deltaFrameBytes = 9000;
    ZrptStreamBuilder b(o);
    while (b.TotalBytes() < size) b.AppendVideo(12);
    out.push_back(Take(
        "ZRPT", [] { return new CZRPTStream; }, b, 3));
  }
  for (u32 codec : {4u, 1u}) {
    NewStreamOptions o;
    o.codec = codec;
    o.dataEvery = 5;
    o.keyFrameBytes = 50000;
    o.deltaFrameBytes = 7000;
    NewStreamBuilder b(o);
    while (b.TotalBytes() < size) b.AppendVideo(25);
    out.push_back(Take(
        codec == 4 ? "New codec 4" : "New codec 1", [] { return new CNewStream; }, b, 4));
  }
  return out;
}

class ZrptNewFileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_;
};

TEST_F(ZrptNewFileTest, EveryFrameAtTheWritersOffsetAndTheLastOneByTheFilesEnd) {
  for (const Recording& rec : Recordings(3 * kMiB)) {
    for (size_t garbage : {size_t{0}, size_t{777}}) {
      SCOPED_TRACE(testing::Message() << rec.name << ", " << garbage << " bytes of garbage first");
      ExpectIndexedAsWritten(dir_, rec.bytes, rec.frames, garbage, rec.streamType);
    }
  }
}

// The stream offsets of a file read from its start are its file offsets, so the
// stream harness in every chunking and the file index give one golden dump.
TEST_F(ZrptNewFileTest, SmallRecordingsGiveOneGoldenDumpThroughStreamAndFile) {
  struct Golden {
    const char* file;
    std::function<IStreamAnalzyer*()> parser;
    std::vector<u8> bytes;
  };
  ZrptStreamOptions zo;
  zo.audio.frameBytes = 40;
  ZrptStreamBuilder zb(zo);
  zb.AppendVideo(6);
  zb.AppendGarbage(25);
  zb.DamageNextVideo(ZrptDamage::kLongLength);
  zb.AppendVideo(3);
  NewStreamOptions no;
  no.audio.frameBytes = 40;
  no.dataEvery = 4;
  NewStreamBuilder nb(no);
  nb.AppendVideo(5);
  nb.DamageNextVideo(NewDamage::kHugeLength);
  nb.AppendVideo(30);
  const Golden cases[] = {
      {"zrpt_small.dump", [] { return new CZRPTStream; }, zb.Take()},
      {"new_small.dump", [] { return new CNewStream; }, nb.Take()},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.file);
    // The stream parser ends with the file's four 0xFF bytes, as the file parser does.
    std::vector<u8> ended = g.bytes;
    ended.insert(ended.end(), 4, 0xFF);
    const ChunkingResult chunked = RunEveryChunking(g.parser, ended);
    EXPECT_TRUE(chunked.ok) << chunked.message;
    EXPECT_MATCHES_GOLDEN(chunked.dump, g.file);
    const FileIndexRun run = IndexFile(dir_.Write("small.bin", g.bytes));
    ASSERT_TRUE(run.opened);
    EXPECT_EQ(run.problems, std::vector<std::string>{});
    EXPECT_MATCHES_GOLDEN(run.Dump(), g.file);
  }
}

// Recognised by a stream handle from the bytes alone, also behind garbage.
TEST(ZrptNewRecognition, StreamHandleChoosesTheFormatFromItsBytes) {
  ZrptStreamBuilder zb;
  zb.AppendVideo(3);
  NewStreamBuilder nb;
  nb.AppendVideo(3);
  const struct {
    const char* name;
    std::vector<u8> bytes;
    u32 streamType;
  } cases[] = {{"ZRPT", zb.Take(), 3}, {"New", nb.Take(), 4}};
  for (const auto& c : cases) {
    for (size_t garbage : {size_t{0}, size_t{500}}) {
      SCOPED_TRACE(testing::Message() << c.name << " behind " << garbage << " bytes");
      std::vector<u8> bytes = CodeFreeFiller(garbage, 8);
      bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
      const s32 handle = SP_CreateStream(0);
      ASSERT_NE(handle, 0);
      ASSERT_EQ(SP_InputData(handle, bytes.data(), static_cast<u32>(bytes.size())), SP_OK);
      SP_FRAME_INFO rec{};
      size_t video = 0;
      while (SP_GetOneFrame(handle, &rec) == SP_OK) {
        EXPECT_EQ(rec.frameStatus, 0u);
        if (rec.frameType == 1) {
          EXPECT_EQ(rec.streamType, c.streamType);
          ++video;
        }
      }
      EXPECT_EQ(video, 3u);  // the last frame is an audio frame, which waits for the next code
      EXPECT_EQ(SP_Close(handle), SP_OK);
    }
  }
}

}  // namespace
}  // namespace jqtest
