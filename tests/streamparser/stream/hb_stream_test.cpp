// CHBStream: video blocks joined into a raw MPEG-4 stream cut a second time, the
// join restarted after gaps, format changes and broken blocks, the frames copied
// out of the inner view, and the audio frames of the outer layer.
#include "streamparser/stream/hb_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streamparser/core/sp_api.h"
#include "tests/streamparser/stream/parser_feed.h"
#include "tests/support/device_payloads.h"
#include "tests/support/golden_file.h"
#include "tests/support/hb_writer.h"
#include "tests/support/raw_mpeg4_writer.h"
#include "tests/support/stream_harness.h"

namespace jqtest {
namespace {

// A key unit (visual object sequence, then an I picture) or a P picture, size bytes in all.
std::vector<u8> KeyUnit(size_t size) {
  std::vector<u8> u = StartCode(kMpeg4CodeSequence);
  u.push_back(0x01);
  const std::vector<u8> vop = HandMadeVop(VopType::kI, size - u.size());
  u.insert(u.end(), vop.begin(), vop.end());
  return u;
}
std::vector<u8> PUnit(size_t size) { return HandMadeVop(VopType::kP, size); }

// A block is cut once the code after it has come: the stream ends with four 0xFF bytes.
std::vector<u8> Ended(std::vector<u8> bytes) {
  bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  return bytes;
}

struct HbFeed : ParserFeed<CHBStream> {
  HbFeed() { EXPECT_EQ(parser.Init(), SP_OK); }
  // The video records, in order.
  std::vector<size_t> Video() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < Count(); ++i) {
      if (Rec(i).frameType == 1) out.push_back(i);
    }
    return out;
  }
};

TEST(HBStream, KeyFrameOverThreeBlocksIsDeliveredOnceAndStaysValidUntilTheNextParse) {
  HbStreamOptions o;
  o.audioEvery = 0;
  HbStreamBuilder b(o);
  const std::vector<u8> key = KeyUnit(2500);  // blocks 1, 2 and 3
  b.AppendUnit(key, true);
  b.AppendUnit(PUnit(500), false);
  b.FinishBlock();
  const std::vector<u8> bytes = b.Take();
  ASSERT_EQ(bytes.size(), 3 * kHbBlockSize);

  HbFeed f;
  f.Feed(Ended(bytes));
  const std::vector<size_t> video = f.Video();
  ASSERT_EQ(video.size(), 1u);  // the P picture waits for the next code
  const SP_FRAME_INFO& k = f.Rec(video[0]);
  EXPECT_EQ(k.frameStatus, 0u);
  EXPECT_EQ(k.streamType, 5u);
  EXPECT_EQ(k.frameSubType, 0u);
  EXPECT_EQ(k.frameRate, 25u);
  EXPECT_EQ(k.frameLength, key.size());
  // The record points at a copy that outlives the inner view: still the key frame's bytes.
  ASSERT_NE(k.pFrame, nullptr);
  EXPECT_EQ(std::vector<u8>(k.pFrame, k.pFrame + k.frameLength), key);
  EXPECT_EQ(k.pPayload, k.pFrame);
}

TEST(HBStream, BlockFieldsAndTheFirstBlockStartsAJoinAtOnce) {
  HbStreamOptions o;
  o.audioEvery = 0;
  o.firstBlock = 40;
  o.frameRate = 12;
  o.width = 704;
  o.height = 576;
  HbStreamBuilder b(o);
  b.AppendUnit(KeyUnit(1024), true);
  b.AppendUnit(PUnit(1024), false);
  b.AppendUnit(PUnit(1024), false);
  HbFeed f;
  f.Feed(Ended(b.Take()));
  const std::vector<size_t> video = f.Video();
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(f.Rec(video[0]).frameSubType, 0u);
  EXPECT_EQ(f.Rec(video[0]).frameRate, 12u);  // the block's rate, not the stream's
  EXPECT_EQ(f.Rec(video[1]).frameSubType, 1u);
  EXPECT_EQ(f.parser.GetType(), 5u);
}

// Blocks 5, 6, 8, 9, 10, ...: 8 is a gap, 9 restarts the join and is dropped, and the
// frames resume with the first key frame after it.
TEST(HBStream, GapRestartsTheJoinAtTheNextKeyFrame) {
  HbStreamOptions o;
  o.audioEvery = 0;
  o.firstBlock = 5;
  HbStreamBuilder b(o);
  const std::vector<u8> k5 = KeyUnit(1024), k11 = KeyUnit(1024), p12 = PUnit(1024);
  b.AppendUnit(k5, true);            // block 5
  b.AppendUnit(PUnit(1024), false);  // block 6
  b.SkipBlockNumbers(1);
  b.AppendUnit(PUnit(1024), false);   // block 8: a gap
  b.AppendUnit(KeyUnit(1024), true);  // block 9: restarts the join, dropped
  b.AppendUnit(PUnit(1024), false);   // block 10: no key frame yet
  b.AppendUnit(k11, true);            // block 11
  b.AppendUnit(p12, false);           // block 12
  b.AppendUnit(PUnit(1024), false);   // block 13 ends block 12's picture
  for (size_t chunk : {size_t{0}, size_t{7}}) {
    SCOPED_TRACE(chunk);
    HbFeed f;
    f.Feed(Ended(b.Bytes()), chunk);
    const std::vector<size_t> video = f.Video();
    ASSERT_EQ(video.size(), 3u);
    EXPECT_EQ(f.FrameBytes(video[0]), k5);
    EXPECT_EQ(f.FrameBytes(video[1]), k11);
    EXPECT_EQ(f.FrameBytes(video[2]), p12);
    for (size_t i : video) EXPECT_EQ(f.Rec(i).frameStatus, 0u);
  }
}

TEST(HBStream, PictureFormatChangeRestartsTheJoin) {
  HbStreamOptions o;
  o.audioEvery = 0;
  o.width = 704;
  o.height = 576;
  HbStreamBuilder b(o);
  const std::vector<u8> k1 = KeyUnit(1024), p2 = PUnit(1024), k5 = KeyUnit(1024);
  b.AppendUnit(k1, true);
  b.AppendUnit(p2, false);
  b.AppendUnit(PUnit(1024), false);
  b.SetPicture(352, 288);
  b.AppendUnit(PUnit(1024), false);  // block 4: another format, dropped
  b.AppendUnit(k5, true);
  b.AppendUnit(PUnit(1024), false);
  HbFeed f;
  f.Feed(Ended(b.Take()));
  const std::vector<size_t> video = f.Video();
  ASSERT_EQ(video.size(), 3u);
  EXPECT_EQ(f.FrameBytes(video[0]), k1);
  EXPECT_EQ(f.FrameBytes(video[1]), p2);
  EXPECT_EQ(f.FrameBytes(video[2]), k5);
}

TEST(HBStream, BrokenBlockIsNeverDeliveredAndTheJoinRestarts) {
  HbStreamOptions o;
  o.audioEvery = 0;
  HbStreamBuilder b(o);
  const std::vector<u8> k1 = KeyUnit(600), k4 = KeyUnit(1024);
  b.AppendUnit(k1, true);           // block 1, with the code that ends it
  b.AppendUnit(PUnit(424), false);  // ends in block 2: lost with it
  b.AppendUnit(PUnit(1024), false);
  b.AppendBytes(CodeFreeFiller(50, 3));  // block 2 is not followed by a code
  b.AppendUnit(PUnit(1024), false);      // block 3 restarts the join, dropped
  b.AppendUnit(k4, true);
  b.AppendUnit(PUnit(1024), false);
  HbFeed f;
  f.Feed(Ended(b.Take()), 7);
  const std::vector<size_t> video = f.Video();
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(f.FrameBytes(video[0]), k1);
  EXPECT_EQ(f.FrameBytes(video[1]), k4);
}

TEST(HBStream, AudioFramesOfTheOuterLayer) {
  struct Case {
    u8 codec, rateIndex;
    u32 rate, bits;
  };
  const Case cases[] = {{7, 3, 11025, 8}, {14, 9, 48000, 16}, {30, 10, 8000, 8}, {22, 255, 8000, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.codec));
    const std::vector<u8> a1 = BuildHbAudio(c.codec, c.rateIndex, CodeFreeFiller(100, 1));
    const std::vector<u8> a2 = BuildHbAudio(c.codec, c.rateIndex, CodeFreeFiller(10, 2));
    std::vector<u8> bytes = a1;
    bytes.insert(bytes.end(), a2.begin(), a2.end());
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    HbFeed f;
    f.Feed(bytes);
    ASSERT_EQ(f.Count(), 2u);
    const SP_FRAME_INFO& r = f.Rec(0);
    EXPECT_EQ(r.frameStatus, 0u);
    EXPECT_EQ(r.frameType, 2u);
    EXPECT_EQ(r.streamType, 5u);
    EXPECT_EQ(r.encodeType, c.codec);
    EXPECT_EQ(r.sampleRate, c.rate);
    EXPECT_EQ(r.bitsPerSample, c.bits);
    EXPECT_EQ(r.channels, 1u);
    EXPECT_EQ(r.frameLength, a1.size());
    EXPECT_EQ(r.payloadLength, 100u);
    EXPECT_EQ(r.pPayload - r.pFrame, 16);
    EXPECT_EQ(r.frameSeq, 1u);
    EXPECT_EQ(f.Rec(1).frameSeq, 2u);
  }
}

// The inner view is bounded: a stream of blocks without a single start code keeps
// only the last bytes of it, however long it runs.
TEST(HBStream, BlocksWithoutStartCodesKeepTheInnerViewSmall) {
  HbStreamOptions o;
  o.audioEvery = 0;
  HbStreamBuilder b(o);
  b.AppendUnit(CodeFreeFiller(3000 * kHbBlockDataSize, 5), false);
  HbFeed f;
  f.Feed(b.Take(), 65536);
  EXPECT_EQ(f.Count(), 0u);
}

std::vector<u8> SmallMixedHb() {
  HbStreamBuilder b;
  b.AppendUnits(30);
  b.SkipBlockNumbers(2);
  b.AppendUnits(20);
  b.AppendBytes(CodeFreeFiller(40, 7));
  b.SetPicture(704, 576);
  b.AppendUnits(30);
  return b.Take();
}

TEST(HBStream, SmallMixedStreamGivesTheGoldenDumpInEveryChunking) {
  const ChunkingResult r = RunEveryChunking([] { return new CHBStream(0); }, SmallMixedHb());
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_MATCHES_GOLDEN(r.dump, "hb_mixed_stream.dump");
}

// Recognised by a stream handle from its block code, also behind garbage.
TEST(HBStream, StreamHandleRecognisesTheBlockCode) {
  HbStreamBuilder b;
  b.AppendUnits(12);
  std::vector<u8> bytes = CodeFreeFiller(333, 4);
  const std::vector<u8> hb = b.Take();
  bytes.insert(bytes.end(), hb.begin(), hb.end());
  const s32 handle = SP_CreateStream(0);
  ASSERT_NE(handle, 0);
  ASSERT_EQ(SP_InputData(handle, bytes.data(), static_cast<u32>(bytes.size())), SP_OK);
  SP_FRAME_INFO rec{};
  size_t video = 0, audio = 0;
  while (SP_GetOneFrame(handle, &rec) == SP_OK) {
    EXPECT_EQ(rec.frameStatus, 0u);
    EXPECT_EQ(rec.streamType, 5u);
    (rec.frameType == 1 ? video : audio) += 1;
  }
  EXPECT_GE(video, 10u);
  EXPECT_GT(audio, 0u);
  EXPECT_EQ(SP_Close(handle), SP_OK);
}

}  // namespace
}  // namespace jqtest
