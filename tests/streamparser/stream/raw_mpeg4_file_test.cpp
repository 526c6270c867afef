// Indexing raw MPEG-4 Visual files through SP_OpenFileIndex: ffmpeg's samples
// against ffprobe's packets, interleaved audio behind leading garbage, frames
// across the 1 MiB read blocks, and the same index however the reads are cut.
#include "streamparser/stream/raw_mpeg4_file.h"

#include <gtest/gtest.h>

#include "tests/support/file_index_harness.h"
#include "tests/support/golden_file.h"
#include "tests/support/h264_sample.h"
#include "tests/support/probe_packets.h"
#include "tests/support/raw_mpeg4_writer.h"
#include "tests/support/read_fault.h"
#include "tests/support/temp_dir.h"

namespace jqtest {
namespace {

class RawMpeg4FileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_;
};

// The writer's frames (garbage aside) against the index: offsets, lengths, kinds.
void ExpectIndexOfWriter(const FileIndexRun& run, const RawMpeg4Builder& b) {
  std::vector<RawMpeg4Frame> frames;
  for (const RawMpeg4Frame& f : b.Frames()) {
    if (f.kind != RawMpeg4Frame::kGarbage) frames.push_back(f);
  }
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.problems, std::vector<std::string>{});
  ASSERT_EQ(run.records.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const IndexedRecord& r = run.records[i];
    EXPECT_EQ(r.frame.frameStatus, 0u);
    EXPECT_EQ(r.index.frameOffset, frames[i].offset);
    EXPECT_EQ(r.index.payloadOffset, frames[i].payloadOffset);
    EXPECT_EQ(r.frame.frameLength, frames[i].length);
    EXPECT_EQ(r.frame.frameType, frames[i].kind == RawMpeg4Frame::kAudio ? 2u : 1u);
    if (frames[i].key) {
      EXPECT_EQ(r.frame.frameSubType, 0u);
    }
  }
}

// ffmpeg's encoders against ffprobe: one video record per packet, at its place, of its
// size, key exactly where ffprobe says, the layer's picture size. The rate comes from the
// layer and the device rules: ffmpeg's own encoder writes no fixed VOP rate (25 is
// reported, which is ffprobe's only for the 25 fps sample); xvid's user data "XviD0069"
// is read as a rate ('6') by the user-data rule.
TEST_F(RawMpeg4FileTest, SamplesGiveFfprobesPackets) {
  struct Case {
    const char* name;
    u32 rate;
  };
  const Case cases[] = {{"mpeg4_352x288_25", 25},
                        {"mpeg4_176x144_15", 25},
                        {"mpeg4_640x480_30000-1001", 25},
                        {"xvid_176x144_15", '6'},
                        {"xvid_640x480_30000-1001", '6'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = TestDataPath(std::string("mpeg4/") + c.name);
    const std::vector<ProbePacket> packets = ReadProbePackets(base + ".packets.csv");
    const u32 width = static_cast<u32>(std::stoul(ReadProbeField(base + ".json", "width")));
    const u32 height = static_cast<u32>(std::stoul(ReadProbeField(base + ".json", "height")));
    if (std::string(c.name) == "mpeg4_352x288_25") {
      EXPECT_EQ(ReadProbeField(base + ".json", "r_frame_rate"), "25/1");
    }
    const FileIndexRun run = IndexFile(base + ".m4v");
    ASSERT_TRUE(run.opened);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.problems, std::vector<std::string>{});
    ASSERT_EQ(run.records.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE(i);
      const IndexedRecord& r = run.records[i];
      EXPECT_EQ(r.frame.frameStatus, 0u);
      EXPECT_EQ(r.frame.frameType, 1u);
      EXPECT_EQ(r.frame.streamType, 11u);
      EXPECT_EQ(r.frame.encodeType, 1u);
      EXPECT_EQ(r.index.frameOffset, packets[i].pos);
      EXPECT_EQ(r.index.payloadOffset, packets[i].pos);
      EXPECT_EQ(r.frame.frameLength, packets[i].size);
      EXPECT_EQ(r.frame.frameSubType == 0, packets[i].key);
      EXPECT_EQ(r.frame.width, width);
      EXPECT_EQ(r.frame.height, height);
      EXPECT_EQ(r.frame.frameRate, c.rate);
    }
  }
}

// Audio between the pictures, garbage before them, and the last frame, followed by no
// code, delivered at the end of the file; the same index in whole reads and in short ones.
TEST_F(RawMpeg4FileTest, MixedFileBehindGarbageGivesTheGoldenIndex) {
  RawMpeg4Builder b;
  b.AppendGarbage(500);
  b.AppendSample("mpeg4_176x144_15", 160);
  b.AppendVideo(HandMadeVop(VopType::kP, 250));
  const std::string path = dir_.Write("mixed.m4v", b.Bytes());
  const FileIndexRun whole = IndexFile(path);
  ASSERT_TRUE(whole.opened);
  ExpectIndexOfWriter(whole, b);
  EXPECT_MATCHES_GOLDEN(whole.Dump(), "raw_mpeg4_mixed_file.dump");
  for (u64 piece : {7, 4096}) {
    SCOPED_TRACE(piece);
    ScopedReadFault fault(path, ScopedReadFault::Kind::kPieces, piece);
    const FileIndexRun run = IndexFile(path);
    EXPECT_EQ(run.problems, std::vector<std::string>{});
    EXPECT_EQ(run.Dump(), whole.Dump());
  }
}

// About 3 MiB of pictures: frames straddle the 1 MiB read blocks and keep their exact offsets.
TEST_F(RawMpeg4FileTest, FramesAcrossReadBlocksKeepTheirOffsets) {
  RawMpeg4Builder b;
  while (b.Bytes().size() < 3 * 1048576) b.AppendSample("mpeg4_640x480_30000-1001", 320);
  const FileIndexRun run = IndexFile(dir_.Write("large.m4v", b.Bytes()));
  ASSERT_TRUE(run.opened);
  ExpectIndexOfWriter(run, b);
}

}  // namespace
}  // namespace jqtest
