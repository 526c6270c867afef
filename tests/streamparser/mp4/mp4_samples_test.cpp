// The committed ffmpeg-made MP4 samples against ffprobe's packet lists: one
// record per packet, in file order, at the packet's position, of its size
// before the prefix, with its key flag; H.264 key frames begin with start code
// and SPS; every record comes again the same from GetFrameData; and through
// SP_OpenFileIndex the records are the same.
#include "tests/support/mp4_samples.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streamparser/mp4/mp4_file.h"
#include "tests/streamparser/mp4/mp4_test_util.h"
#include "tests/support/file_index_harness.h"
#include "tests/support/golden_file.h"

namespace jqtest {
namespace {

struct Sample {
  const char* name;
  u32 videoCodec;
  bool audio;
};

const Sample kSamples[] = {
    {"h264_aac", 2, true},
    {"h264_aac_faststart", 2, true},
    {"mpeg4_aac", 1, true},
    {"h264_only", 2, false},
};

class Mp4SamplesTest : public testing::TestWithParam<Sample> {};

// Bytes the parser put in front of the sample: a record's length less the packet's size.
size_t PrefixOf(const Mp4Record& r, const Mp4Packet& k) { return r.frame.frameLength - k.size; }

TEST_P(Mp4SamplesTest, RecordsMatchFfprobesPackets) {
  const Sample& s = GetParam();
  const std::string path = Mp4SamplePath(s.name);
  const std::vector<u8> file = ReadWholeFile(path);
  const std::vector<Mp4Packet> packets = Mp4SamplePackets(s.name);
  ASSERT_EQ(packets.size(), s.audio ? 138u : 50u);
  CMP4File parser;
  const Mp4Parse p = ParseMp4(path, &parser);
  ASSERT_EQ(p.result, SP_OK);
  ASSERT_EQ(p.records.size(), packets.size());
  std::vector<std::string> lines;
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(testing::Message() << s.name << " packet " << i);
    const Mp4Record& r = p.records[i];
    const Mp4Packet& k = packets[i];
    lines.push_back(r.line);
    EXPECT_EQ(r.frame.frameType, k.stream == 0 ? 1u : 2u);
    EXPECT_EQ(r.index.frameOffset, k.pos);
    EXPECT_EQ(r.index.payloadOffset, k.pos);
    EXPECT_EQ(r.frame.frameStatus, 0u);
    ASSERT_GE(r.frame.frameLength, k.size);
    ASSERT_EQ(r.bytes.size(), r.frame.frameLength);
    const size_t prefix = PrefixOf(r, k);
    const std::vector<u8> stored = Slice(file, k.pos, k.size);
    if (r.frame.frameType == 1) {
      EXPECT_EQ(r.frame.frameSubType, k.key ? 0u : 1u);
      EXPECT_EQ(r.frame.encodeType, s.videoCodec);
      EXPECT_EQ(r.frame.streamType, 15u);
      EXPECT_EQ(r.frame.width, 176u);
      EXPECT_EQ(r.frame.height, 144u);
      EXPECT_EQ(r.frame.frameRate, 25u);
      if (!k.key) {
        EXPECT_EQ(prefix, 0u);
      }
      if (s.videoCodec == 2) {
        // Annex B: start codes in place of the lengths; a key frame begins with the SPS.
        EXPECT_EQ(Slice(r.bytes, 0, 4), (std::vector<u8>{0, 0, 0, 1}));
        if (k.key) {
          EXPECT_GT(prefix, 8u);
          EXPECT_EQ(r.bytes[4] & 0x1F, 7);
        }
      } else {
        // MPEG-4 Visual: the configuration headers before a key frame, the sample as stored.
        EXPECT_EQ(Slice(r.bytes, prefix, k.size), stored);
        if (k.key) {
          EXPECT_GT(prefix, 0u);
          EXPECT_EQ(Slice(r.bytes, 0, 4), (std::vector<u8>{0, 0, 1, 0xB0}));
        }
      }
    } else {
      EXPECT_EQ(prefix, 7u);
      EXPECT_EQ(r.frame.encodeType, 26u);
      EXPECT_EQ(r.frame.sampleRate, 44100u);
      EXPECT_EQ(r.frame.channels, 2u);
      EXPECT_EQ(r.bytes[0], 0xFF);
      EXPECT_EQ(r.bytes[1], 0xF1);
      EXPECT_EQ(Slice(r.bytes, 7, k.size), stored);
    }
    SP_INDEX_INFO index = r.index;
    SP_FRAME_INFO frame = r.frame;
    ASSERT_EQ(parser.GetFrameData(&index, &frame), SP_OK);
    EXPECT_EQ(std::vector<u8>(frame.pFrame, frame.pFrame + frame.frameLength), r.bytes);
  }
  // One video record per picture ffprobe decodes from the file.
  size_t pictures = 0;
  for (const Mp4Record& r : p.records) pictures += r.frame.frameType == 1 ? 1 : 0;
  EXPECT_EQ(pictures, Mp4SampleFrames(s.name));
  EXPECT_MATCHES_GOLDEN(JoinLines(lines), std::string("mp4_") + s.name + ".dump");
}

// The file analyzer recognises "ftyp" and hands the same records on, with progress.
TEST_P(Mp4SamplesTest, IndexedThroughTheLibrary) {
  const Sample& s = GetParam();
  const FileIndexRun run = IndexFile(Mp4SamplePath(s.name));
  ASSERT_TRUE(run.opened);
  ASSERT_TRUE(run.ended);
  EXPECT_TRUE(run.problems.empty()) << JoinLines(run.problems);
  const Mp4Parse p = ParseMp4(Mp4SamplePath(s.name));
  ASSERT_EQ(run.records.size(), p.records.size());
  for (size_t i = 0; i < p.records.size(); ++i) EXPECT_EQ(run.records[i].line, p.records[i].line);
  EXPECT_EQ(run.records.back().progress, static_cast<s32>((p.records.size() - 1) * 100 / p.records.size()));
}

INSTANTIATE_TEST_SUITE_P(Samples, Mp4SamplesTest, testing::ValuesIn(kSamples),
                         [](const testing::TestParamInfo<Sample>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace jqtest
