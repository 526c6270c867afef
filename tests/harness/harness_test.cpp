// The test harnesses for every format, shown on ZRAV: the chunking harness, the
// file-index harness, golden files and read faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streamparser/stream/zrav_stream.h"
#include "tests/support/file_index_harness.h"
#include "tests/support/golden_file.h"
#include "tests/support/read_fault.h"
#include "tests/support/record_dump.h"
#include "tests/support/stream_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zrav_writer.h"

namespace jqtest {
namespace {

constexpr u64 kMiB = 1048576;

IStreamAnalzyer* MakeZrav() { return new CZRAVStream; }

// A small recording with a frame of every kind and the damage the parser must survive.
std::vector<u8> SmallMixedZrav() {
  ZravStreamOptions o;
  o.gopLength = 3;
  o.keyFrameBytes = 400;
  o.deltaFrameBytes = 100;
  o.audioFrameBytes = 80;
  o.payloadChecksum = kZravSumCrc32;
  ZravStreamBuilder b(o);
  b.AppendVideo(3);
  ZravFrameSpec picture;
  picture.kind = kZravKindData;
  picture.subKind = kZravSubKindPicture;
  picture.pictureMagic = "JPEG";
  picture.payload.assign(120, 0x6B);
  picture.exts = {ZravExt85(1, 2, 3), ZravExt93(1, 2, 3, 4)};
  b.Append(picture);
  ZravFrameSpec damaged = b.NextVideoSpec();
  damaged.damage = ZravDamage::kHeaderChecksum;
  b.Append(damaged);
  b.AppendGarbage(50);
  b.AppendBytes(BuildZravTrailer(40));
  b.SkipVideoSequence(2);
  b.AppendVideo(2);
  return b.Take();
}

// About 6 MiB: frames straddle the 1 MiB read blocks and the larger chunks read ahead.
std::vector<u8> LargeZrav() {
  ZravStreamOptions o;
  o.keyFrameBytes = 90000;
  o.deltaFrameBytes = 21000;
  ZravStreamBuilder b(o);
  while (b.TotalBytes() < 6 * kMiB) b.AppendVideo(25);
  return b.Take();
}

bool SomeFrameStraddlesABlock(const FileIndexRun& run) {
  for (const IndexedRecord& r : run.records) {
    const u64 end = r.index.frameOffset + r.frame.frameLength;
    if (r.index.frameOffset / kMiB != (end - 1) / kMiB) return true;
  }
  return false;
}

class HarnessTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_;
};

// The stream offsets of a file read from its start are its file offsets, so the
// stream harness and the file-index harness must give this one golden dump.
TEST_F(HarnessTest, SmallZravGivesTheGoldenDumpInEveryChunkingAndThroughTheFileIndex) {
  const std::vector<u8> bytes = SmallMixedZrav();
  const ChunkingResult chunked = RunEveryChunking(&MakeZrav, bytes);
  EXPECT_TRUE(chunked.ok) << chunked.message;
  EXPECT_MATCHES_GOLDEN(chunked.dump, "harness_zrav_small.dump");

  const FileIndexRun run = IndexFile(dir_.Write("small.zrav", bytes));
  ASSERT_TRUE(run.opened);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.endProgress, 100);
  EXPECT_EQ(run.problems, std::vector<std::string>{});
  EXPECT_MATCHES_GOLDEN(run.Dump(), "harness_zrav_small.dump");
}

// A harness that never fails shows nothing: a parser whose records depend on the
// block sizes, or that loses blocks, is reported with the chunking that shows it.
TEST(StreamHarness, ReportsAParserThatDependsOnBlockSizes) {
  // ZRAV's records with the length of the view they were cut from in place of the time stamp.
  class ViewLengthParser : public IStreamAnalzyer, public IFrameCallBack {
   public:
    s32 Parse(CLogicData* data, IFrameCallBack* sink) override {
      sink_ = sink;
      length_ = static_cast<u32>(data->Length());
      return zrav_.Parse(data, this);
    }
    u32 GetType() override { return zrav_.GetType(); }
    s32 OnFrame(SP_FRAME_INFO* frame) override {
      frame->timeStamp = length_;
      return sink_->OnFrame(frame);
    }

   private:
    CZRAVStream zrav_;
    IFrameCallBack* sink_ = nullptr;
    u32 length_ = 0;
  };
  // Takes every byte and reports each block as lost.
  class LosingParser : public IStreamAnalzyer {
   public:
    s32 Parse(CLogicData* data, IFrameCallBack*) override {
      return data->Consume(data->Length()) == SP_OK ? SP_ERR_BUFFER_FULL : SP_ERR_PARAM;
    }
    u32 GetType() override { return 0; }
  };

  const std::vector<u8> bytes = SmallMixedZrav();
  const ChunkingResult viewLength = RunEveryChunking([] { return new ViewLengthParser; }, bytes);
  EXPECT_FALSE(viewLength.ok);
  EXPECT_NE(viewLength.message.find("1-byte blocks differ from the whole input at line 1:"),
            std::string::npos)
      << viewLength.message;

  const ChunkingResult losing = RunEveryChunking([] { return new LosingParser; }, bytes);
  EXPECT_FALSE(losing.ok);
  EXPECT_NE(losing.message.find("whole input: Parse of the block at offset 0 returned 12"), std::string::npos)
      << losing.message;
}

TEST_F(HarnessTest, FilesThatDoNotOpenGiveNoRecords) {
  std::vector<u8> noise(5000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<u8>(i * 7 + 1);
  for (const std::string& path : {dir_.Write("noise.bin", noise), dir_.Path("missing.zrav")}) {
    const FileIndexRun run = IndexFile(path);
    EXPECT_FALSE(run.opened) << path;
    EXPECT_TRUE(run.records.empty()) << path;
    EXPECT_EQ(run.problems, std::vector<std::string>{}) << path;
  }
}

TEST_F(HarnessTest, GoldenFileMissingOrDifferentSaysWhatToDo) {
  const GoldenResult missing = CompareWithGolden("a\n", "no_such_golden.dump");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.message.find("JQ_UPDATE_GOLDEN=1"), std::string::npos) << missing.message;
  EXPECT_EQ(DescribeLineDifference("a\nb\nc\n", "a\nx\nc\n"), "line 2:\n  want: b\n  got:  x\n");
  EXPECT_EQ(DescribeLineDifference("a\n", "a\nb\n"), "line 2:\n  want: (end of text)\n  got:  b\n");
  EXPECT_EQ(DescribeLineDifference("a\n", "a\n"), "");
}

// Reads that come short, end early or fail, on a file of several blocks: short
// reads change nothing, an early end or a read error leaves the frames before it,
// and the fault ends with its scope.
TEST_F(HarnessTest, ReadFaultsOnAFileOfSeveralBlocks) {
  const std::vector<u8> bytes = LargeZrav();
  const std::string path = dir_.Write("large.zrav", bytes);
  const FileIndexRun clean = IndexFile(path);
  ASSERT_TRUE(clean.ended);
  ASSERT_EQ(clean.problems, std::vector<std::string>{});
  ASSERT_TRUE(SomeFrameStraddlesABlock(clean));
  // The file parser's view holds a block more than a stream handle's.
  const StreamRun stream = RunStreamParser(&MakeZrav, bytes, 0, static_cast<u32>(kMiB));
  EXPECT_EQ(clean.Lines(), stream.lines);

  const u64 cut = 5 * kMiB + 12345;
  struct Case {
    const char* name;
    ScopedReadFault::Kind kind;
    u64 offset;
    bool whole;  // every record, else the ones before the cut only
  };
  const Case cases[] = {
      {"short reads", ScopedReadFault::Kind::kPieces, 4096, true},
      {"early end", ScopedReadFault::Kind::kEndAt, cut, false},
      {"read error", ScopedReadFault::Kind::kErrorAt, cut, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileIndexRun faulty;
    {
      ScopedReadFault fault(path, c.kind, c.offset);
      faulty = IndexFile(path);
    }
    ASSERT_TRUE(faulty.opened);
    EXPECT_TRUE(faulty.ended);
    EXPECT_EQ(faulty.problems, std::vector<std::string>{});
    std::vector<std::string> want = clean.Lines();
    if (!c.whole) {
      size_t before = 0;
      while (before < clean.records.size() &&
             clean.records[before].index.frameOffset + clean.records[before].frame.frameLength <= cut) {
        ++before;
      }
      want.resize(before);
    }
    std::vector<std::string> got = faulty.Lines();
    // A read error may cost the bytes read with the failing ones; what comes is the clean start.
    if (c.kind == ScopedReadFault::Kind::kErrorAt && got.size() < want.size()) want.resize(got.size());
    EXPECT_EQ(got, want);
    if (!c.whole) {
      EXPECT_TRUE(!got.empty() && got.size() < clean.records.size()) << got.size();
    }
  }
  EXPECT_EQ(IndexFile(path).Lines(), clean.Lines());  // the faults ended with their scopes
}

}  // namespace
}  // namespace jqtest
