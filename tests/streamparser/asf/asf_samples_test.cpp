// The committed ffmpeg-made ASF samples against ffprobe's packet lists: per stream one
// record per packet, in the same order, of the same size and key flag, starting in the
// data packet ffprobe names. ffprobe lists a video frame when it is complete and we
// deliver it when the next media object begins, so the two streams interleave
// differently; each stream's order is the same. The bytes handed out are the payloads',
// with the sequence headers of the stream properties in front of every key frame.
#include "tests/support/asf_samples.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/streamparser/asf/asf_test_util.h"
#include "tests/support/golden_file.h"

namespace jqtest {
namespace {

struct Sample {
  const char* name;
  u32 videoCodec;
  u32 audioCodec;
  u32 bitsPerSample;
};

const Sample kSamples[] = {{"mp4s_wmav2", 1, 0, 16}, {"h264_pcm", 4, 16, 16}, {"mp4s_mulaw", 1, 10, 8}};

class AsfSamplesTest : public testing::TestWithParam<Sample> {};

TEST_P(AsfSamplesTest, RecordsMatchFfprobesPacketsPerStream) {
  const Sample& s = GetParam();
  const std::string path = AsfSamplePath(s.name);
  const std::vector<u8> file = ReadWholeFile(path);
  const std::vector<FfprobePacket> packets = AsfSamplePackets(s.name);
  ASSERT_FALSE(packets.empty());
  CASFFile parser;
  const AsfParse p = ParseAsf(path, &parser);
  ASSERT_EQ(p.result, SP_OK);
  EXPECT_EQ(p.progress, 100);
  ASSERT_GT(parser.Header().codecData.size(), 4u);
  for (u32 stream : {0u, 1u}) {
    SCOPED_TRACE(stream == 0 ? "video" : "audio");
    std::vector<const FfprobePacket*> want;
    for (const FfprobePacket& k : packets) {
      if (k.stream == stream) want.push_back(&k);
    }
    std::vector<const AsfRecord*> got;
    for (const AsfRecord& r : p.records) {
      if (r.frame.frameType == (stream == 0 ? 1u : 2u)) got.push_back(&r);
    }
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      const AsfRecord& r = *got[i];
      const FfprobePacket& k = *want[i];
      // ffmpeg keeps the sequence headers in the stream properties: they go before every key frame.
      const std::vector<u8>& headers = parser.Header().codecData;
      const u64 prefix = stream == 0 && k.key ? headers.size() : 0;
      EXPECT_EQ(r.frame.frameLength, k.size + prefix);
      EXPECT_EQ(r.frame.frameStatus, 0u);
      EXPECT_EQ(r.frame.frameSeq, i + 1);
      EXPECT_GE(r.index.frameOffset, k.pos);
      EXPECT_LT(r.index.frameOffset, k.pos + kAsfSamplePacketBytes);
      // Then the first payload: the start of the frame as it is in the file.
      ASSERT_EQ(r.bytes.size(), k.size + prefix);
      EXPECT_TRUE(std::equal(headers.begin(), headers.begin() + static_cast<std::ptrdiff_t>(prefix),
                             r.bytes.begin()));
      const u64 firstBytes = std::min<u64>(k.size, 16);
      EXPECT_TRUE(std::equal(r.bytes.begin() + static_cast<std::ptrdiff_t>(prefix),
                             r.bytes.begin() + static_cast<std::ptrdiff_t>(prefix + firstBytes),
                             file.begin() + static_cast<std::ptrdiff_t>(r.index.frameOffset)));
      EXPECT_EQ(r.fetched, r.bytes);
      EXPECT_EQ(FetchAgain(&parser, r), r.bytes);
      if (stream == 0) {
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
      }
    }
  }
  EXPECT_MATCHES_GOLDEN(JoinLines(p.Lines()), std::string("asf_") + s.name + ".dump");
}

INSTANTIATE_TEST_SUITE_P(Samples, AsfSamplesTest, testing::ValuesIn(kSamples),
                         [](const testing::TestParamInfo<Sample>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace jqtest
