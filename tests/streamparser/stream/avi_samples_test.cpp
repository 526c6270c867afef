// The committed ffmpeg-made AVI samples against ffprobe's packet lists: one record
// per packet, in the same order, at the same position, of the same size and key flag,
// described by the headers; the bytes handed out are the file's. The same files with
// the index flag cleared are walked chunk by chunk to the same records.
#include "tests/support/avi_samples.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "streamparser/stream/avi_file.h"
#include "streamparser/stream/avi_stream.h"
#include "tests/streamparser/stream/avi_test_util.h"
#include "tests/support/avi_writer.h"
#include "tests/support/golden_file.h"
#include "tests/support/h264_sample.h"
#include "tests/support/stream_harness.h"
#include "tests/support/temp_dir.h"

namespace jqtest {
namespace {

using Packet = AviPacket;

struct Sample {
  const char* name;
  u32 videoCodec;
  u32 audioCodec;  // the audio handler ffmpeg writes is 1 for every codec
  u32 audioRate;   // frameRate of audio records: the stream header's rate / scale
  u32 bitsPerSample;
};

const Sample kSamples[] = {
    {"h264_pcm", 2, 16, 8000, 16},
    {"xvid_alaw", 1, 16, 8000, 8},
    {"divx_mp3", 1, 16, 13, 0},
    {"mjpeg_mulaw", 3, 16, 8000, 8},
};

class AviSamplesTest : public testing::TestWithParam<Sample> {};

TEST_P(AviSamplesTest, RecordsMatchFfprobesPackets) {
  const Sample& s = GetParam();
  const std::string path = AviSamplePath(s.name);
  const std::vector<u8> file = ReadWholeFile(path);
  const std::vector<Packet> packets = AviSamplePackets(s.name);
  ASSERT_FALSE(packets.empty());
  CAviFile parser;
  const AviParse p = ParseAvi(path, &parser);
  ASSERT_EQ(p.result, SP_OK);
  ASSERT_EQ(p.records.size(), packets.size());
  std::vector<std::string> lines;
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(testing::Message() << s.name << " packet " << i);
    const AviRecord& r = p.records[i];
    const Packet& k = packets[i];
    lines.push_back(r.line);
    EXPECT_EQ(r.frame.frameType, k.stream == 0 ? 1u : 2u);
    // ffprobe's position is the chunk's data, behind its 8-byte header.
    EXPECT_EQ(r.index.payloadOffset, k.pos);
    EXPECT_EQ(r.index.frameOffset, k.pos - 8);
    EXPECT_EQ(r.frame.payloadLength, k.size);
    EXPECT_EQ(r.frame.frameStatus, 0u);
    EXPECT_EQ(r.frame.streamType, 14u);
    ASSERT_EQ(r.bytes.size(), k.size + 8);
    EXPECT_TRUE(
        std::equal(r.bytes.begin(), r.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(k.pos - 8)));
    if (r.frame.frameType == 1) {
      EXPECT_EQ(r.frame.frameSubType, k.key ? 0u : 1u);
      EXPECT_EQ(r.frame.encodeType, s.videoCodec);
      EXPECT_EQ(r.frame.width, 176u);
      EXPECT_EQ(r.frame.height, 144u);
      EXPECT_EQ(r.frame.frameRate, 25u);
    } else {
      EXPECT_EQ(r.frame.encodeType, s.audioCodec);
      EXPECT_EQ(r.frame.sampleRate, 8000u);
      EXPECT_EQ(r.frame.channels, 1u);
      EXPECT_EQ(r.frame.bitsPerSample, s.bitsPerSample);
      EXPECT_EQ(r.frame.frameRate, s.audioRate);
    }
    SP_INDEX_INFO index = r.index;
    SP_FRAME_INFO frame = r.frame;
    ASSERT_EQ(parser.GetFrameData(&index, &frame), SP_OK);
    EXPECT_EQ(std::vector<u8>(frame.pFrame, frame.pFrame + frame.frameLength), r.bytes);
  }
  EXPECT_MATCHES_GOLDEN(JoinLines(lines), std::string("avi_") + s.name + ".dump");
}

// Without the index flag the chunks are walked: the same chunks, in the same order.
TEST_P(AviSamplesTest, WalkingGivesTheSameChunks) {
  const Sample& s = GetParam();
  std::vector<u8> file = ReadWholeFile(AviSamplePath(s.name));
  const std::vector<Packet> packets = AviSamplePackets(s.name);
  constexpr u64 kMainHeaderFlags = 32 + 12;  // "RIFF" form, "LIST" hdrl, "avih" chunk, then its fourth field
  SetLe32(&file, kMainHeaderFlags, 0);
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const AviParse p = ParseAvi(dir.Write("walk.avi", file));
  ASSERT_EQ(p.result, SP_OK);
  // ffmpeg's 'movi' holds the packets' chunks only.
  ASSERT_EQ(p.records.size(), packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.records[i].index.payloadOffset, packets[i].pos);
    EXPECT_EQ(p.records[i].frame.payloadLength, packets[i].size);
    // Walking, H.264 pictures are classified by their sequence parameter sets.
    if (s.videoCodec == 2 && packets[i].stream == 0) {
      EXPECT_EQ(p.records[i].frame.frameSubType, packets[i].key ? 0u : 1u);
    }
  }
}

// Fed to the stream parser in every chunking: a record per packet, the header's description.
TEST_P(AviSamplesTest, StreamParserCutsThePackets) {
  const Sample& s = GetParam();
  const std::vector<u8> file = ReadWholeFile(AviSamplePath(s.name));
  const std::vector<Packet> packets = AviSamplePackets(s.name);
  const ChunkingResult r = RunEveryChunking([] { return new CAVIStream(); }, file);
  ASSERT_TRUE(r.ok) << r.message;
  std::vector<std::string> lines;
  std::stringstream dump(r.dump);
  for (std::string line; std::getline(dump, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    const std::string want = "fo=" + std::to_string(packets[i].pos - 8) +
                             " po=" + std::to_string(packets[i].pos) +
                             " fl=" + std::to_string(packets[i].size + 8) + " ";
    EXPECT_EQ(lines[i].rfind(want, 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(packets[i].stream == 0 ? " 176x144 " : " audio=8000/"), std::string::npos)
        << lines[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, AviSamplesTest, testing::ValuesIn(kSamples),
                         [](const testing::TestParamInfo<Sample>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace jqtest
