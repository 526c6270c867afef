// ZROld and CGI files indexed through SP_OpenFileIndex: recognised from their
// bytes behind garbage (two audio codes, three chained "ZR" headers, also across
// two probe buffers), every frame at the writer's offset with status 0 and the
// last one by the file's end, one golden dump through stream and file, the
// hand-over to the New parser, and the end of indexing at stream type 5.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "streamparser/core/sp_api.h"
#include "streamparser/stream/cgi_stream.h"
#include "streamparser/stream/zrold_stream.h"
#include "tests/streamparser/stream/written_file_checks.h"
#include "tests/support/cgi_writer.h"
#include "tests/support/file_index_harness.h"
#include "tests/support/golden_file.h"
#include "tests/support/hb_writer.h"
#include "tests/support/new_writer.h"
#include "tests/support/stream_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zrold_writer.h"

namespace jqtest {
namespace {

constexpr u64 kMiB = 1048576;
// Bytes of a file probe's reads: the first buffer holds them, the next begins after.
constexpr size_t kProbeRead = 1048573;

struct Recording {
  const char* name;
  std::vector<u8> bytes;
  std::vector<WrittenFrame> frames;
};

template <typename Builder>
Recording Take(const char* name, Builder& b) {
  Recording r{name, {}, b.Frames()};
  r.bytes = b.Take();
  return r;
}

std::vector<Recording> Recordings(u64 size) {
  std::vector<Recording> out;
  {
    ZroldStreamBuilder b;
    while (b.TotalBytes() < size) b.AppendFrames(100);
    out.push_back(Take("ZROld", b));
  }
  {
    ZroldStreamBuilder b;
    b.AppendFrames(5);
    NewStreamOptions o;
    o.keyFrameBytes = 50000;
    o.deltaFrameBytes = 7000;
    NewStreamBuilder n(o);
    while (n.TotalBytes() < size) n.AppendVideo(25);
    b.AppendStream(n.Bytes(), n.Frames());
    out.push_back(Take("ZROld handed over to New", b));
  }
  {
    CgiStreamOptions o;
    o.keyFrameBytes = 60000;
    o.deltaFrameBytes = 9000;
    CgiStreamBuilder b(o);
    while (b.TotalBytes() < size) b.AppendVideo(25);
    out.push_back(Take("CGI", b));
  }
  return out;
}

class ZroldCgiFileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_;
};

TEST_F(ZroldCgiFileTest, EveryFrameAtTheWritersOffsetAndTheLastOneByTheFilesEnd) {
  for (const Recording& rec : Recordings(3 * kMiB)) {
    for (size_t garbage : {size_t{0}, size_t{777}}) {
      SCOPED_TRACE(testing::Message() << rec.name << ", " << garbage << " bytes of garbage first");
      ExpectIndexedAsWritten(dir_, rec.bytes, rec.frames, garbage, 0);
    }
  }
}

TEST_F(ZroldCgiFileTest, SmallRecordingsGiveOneGoldenDumpThroughStreamAndFile) {
  ZroldStreamOptions zo;
  zo.frameBytes = 40;
  ZroldStreamBuilder zb(zo);
  zb.AppendFrames(6);
  zb.AppendGarbage(25);
  zb.DamageNext(ZroldDamage::kLongLength);
  zb.AppendFrames(4);
  CgiStreamBuilder cb;
  cb.AppendVideo(8);
  cb.SkipVideoSequence(2);
  cb.DamageNextVideo(CgiDamage::kZeroLength);
  cb.AppendVideo(4);
  const struct {
    const char* file;
    std::function<IStreamAnalzyer*()> parser;
    std::vector<u8> bytes;
  } cases[] = {
      {"zrold_small.dump", [] { return new CZROldStream(0); }, zb.Take()},
      {"cgi_small.dump", [] { return new CCGIStream; }, cb.Take()},
  };
  for (const auto& g : cases) {
    SCOPED_TRACE(g.file);
    const FileIndexRun run = IndexFile(dir_.Write("small.bin", g.bytes));
    ASSERT_TRUE(run.opened);
    EXPECT_EQ(run.problems, std::vector<std::string>{});
    EXPECT_MATCHES_GOLDEN(run.Dump(), g.file);
    // The stream parser meets the file's end as the last frame's successor, as the file
    // parser's does (ZROld ends its last frame with the data instead: only the file's
    // end says where the data ends).
    if (std::string(g.file) == "cgi_small.dump") {
      std::vector<u8> ended = g.bytes;
      ended.insert(ended.end(), 4, 0xFF);
      const ChunkingResult chunked = RunEveryChunking(g.parser, ended);
      EXPECT_TRUE(chunked.ok) << chunked.message;
      EXPECT_MATCHES_GOLDEN(chunked.dump, g.file);
    }
  }
}

// The three headers of the CGI rule lie in two probe buffers.
TEST_F(ZroldCgiFileTest, ChainedHeadersAcrossTwoProbeBuffersAreRecognised) {
  CgiStreamOptions o;
  o.audio = false;
  CgiStreamBuilder b(o);
  b.AppendVideo(4);
  const std::vector<WrittenFrame> frames = b.Frames();
  const std::vector<u8> cgi = b.Take();
  // Garbage up to the second header's length field in the first buffer, the rest in the next.
  for (u64 cut : {frames[1].offset + 2, frames[1].offset + 6, frames[2].offset + 1}) {
    SCOPED_TRACE(cut);
    std::vector<u8> bytes = CodeFreeFiller(kProbeRead - cut, 9);
    bytes.insert(bytes.end(), cgi.begin(), cgi.end());
    const FileIndexRun run = IndexFile(dir_.Write("straddle.bin", bytes));
    ASSERT_TRUE(run.opened);
    ASSERT_EQ(run.records.size(), frames.size());
    EXPECT_EQ(run.records[0].index.frameOffset, kProbeRead - cut);
    EXPECT_EQ(run.records[0].frame.streamType, 16u);
  }
}

// A file that hands over to the HB parser is indexed up to the block that brings the
// first HB record, and no further.
TEST_F(ZroldCgiFileTest, IndexingEndsAtTheFirstRecordOfStreamType5) {
  ZroldStreamBuilder b;
  while (b.TotalBytes() < 2 * kMiB) b.AppendFrames(100);
  const size_t audioFrames = b.Frames().size();
  const u64 hbAt = b.TotalBytes();
  HbStreamBuilder hb;
  hb.AppendUnits(60);
  b.AppendBytes(hb.Take());
  const FileIndexRun run = IndexFile(dir_.Write("hb.bin", b.Take()));
  ASSERT_TRUE(run.opened);
  EXPECT_TRUE(run.ended);
  ASSERT_FALSE(run.records.empty());
  EXPECT_LT(run.records.size(), audioFrames);
  for (const IndexedRecord& r : run.records) {
    EXPECT_EQ(r.frame.streamType, 4u);
    EXPECT_LT(r.index.frameOffset, hbAt);
  }

  // 16-byte headers are stream type 5 too: nothing is indexed.
  ZroldStreamOptions o;
  o.headerSize = 16;
  ZroldStreamBuilder wide(o);
  wide.AppendFrames(50);
  const FileIndexRun none = IndexFile(dir_.Write("wide.bin", wide.Take()));
  ASSERT_TRUE(none.opened);
  EXPECT_TRUE(none.ended);
  EXPECT_TRUE(none.records.empty());
}

// Recognised by a stream handle from the bytes alone, behind garbage: two audio codes
// choose ZROld, three chained headers CGI.
TEST(ZroldCgiRecognition, StreamHandleChoosesTheFormatFromItsBytes) {
  ZroldStreamBuilder zb;
  zb.AppendFrames(6);
  CgiStreamBuilder cb;
  cb.AppendVideo(3);
  const struct {
    const char* name;
    std::vector<u8> bytes;
    u32 streamType;
    size_t records;
  } cases[] = {{"ZROld", zb.Take(), 4, 5}, {"CGI", cb.Take(), 16, 5}};
  for (const auto& c : cases) {
    for (size_t garbage : {size_t{0}, size_t{500}}) {
      SCOPED_TRACE(testing::Message() << c.name << " behind " << garbage << " bytes");
      std::vector<u8> bytes = CodeFreeFiller(garbage, 8);
      bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
      const s32 handle = SP_CreateStream(0);
      ASSERT_NE(handle, 0);
      ASSERT_EQ(SP_InputData(handle, bytes.data(), static_cast<u32>(bytes.size())), SP_OK);
      SP_FRAME_INFO rec{};
      size_t n = 0;
      while (SP_GetOneFrame(handle, &rec) == SP_OK) {
        EXPECT_EQ(rec.frameStatus, 0u);
        EXPECT_EQ(rec.streamType, c.streamType);
        ++n;
      }
      EXPECT_EQ(n, c.records);  // the last frame waits for what follows it
      EXPECT_EQ(SP_Close(handle), SP_OK);
    }
  }
}

}  // namespace
}  // namespace jqtest
