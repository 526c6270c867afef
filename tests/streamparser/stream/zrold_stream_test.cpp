// CZROldStream: the header layout found from the first frame, frames not followed
// by another audio code, the last frame of a file, and the hand-over to the parser
// of the first other device code met.
#include "streamparser/stream/zrold_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streamparser/core/sp_api.h"
#include "streamparser/stream/hb_stream.h"
#include "tests/streamparser/stream/parser_feed.h"
#include "tests/support/golden_file.h"
#include "tests/support/hb_writer.h"
#include "tests/support/new_writer.h"
#include "tests/support/raw_mpeg4_writer.h"
#include "tests/support/stream_harness.h"
#include "tests/support/zrold_writer.h"

namespace jqtest {
namespace {

using OldFeed = ParserFeed<CZROldStream>;

std::vector<u8> Frames(size_t header, u32 count, u32 bytes = 100) {
  ZroldStreamOptions o;
  o.headerSize = header;
  o.frameBytes = bytes;
  ZroldStreamBuilder b(o);
  b.AppendFrames(count);
  return b.Take();
}

// Both layouts found from the first frame; the last frame of a file ends with the data.
TEST(ZROldStream, LayoutFromTheFirstFrameAndTheLastFrameOfAFile) {
  struct Case {
    size_t header;
    u32 streamType;
  };
  for (const Case c : {Case{8, 4}, Case{16, 5}}) {
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}}) {
      SCOPED_TRACE(testing::Message() << c.header << "-byte headers, blocks of " << chunk);
      OldFeed f;
      f.Feed(Frames(c.header, 3), chunk);
      ASSERT_EQ(f.Count(), 2u);  // the third waits for what follows it
      f.Finish();
      ASSERT_EQ(f.Count(), 3u);
      for (size_t i = 0; i < 3; ++i) {
        const SP_FRAME_INFO& r = f.Rec(i);
        EXPECT_EQ(r.frameStatus, 0u);
        EXPECT_EQ(r.frameType, 2u);
        EXPECT_EQ(r.streamType, c.streamType);
        EXPECT_EQ(r.frameLength, c.header + 100);
        EXPECT_EQ(r.payloadLength, 100u);
        EXPECT_EQ(r.pPayload - r.pFrame, static_cast<std::ptrdiff_t>(c.header));
        EXPECT_EQ(r.encodeType, 7u);
        EXPECT_EQ(r.bitsPerSample, 8u);
        EXPECT_EQ(r.sampleRate, 8000u);
        EXPECT_EQ(r.channels, 1u);
        EXPECT_EQ(r.frameSeq, i + 1);
        EXPECT_EQ(f.FrameOffset(i), static_cast<s64>(i * (c.header + 100)));
      }
      EXPECT_EQ(f.parser.GetType(), 0u);
    }
  }
}

TEST(ZROldStream, FrameNotFollowedByAudioIsStatus2OfFourBytes) {
  ZroldStreamBuilder b;
  b.AppendFrames(2);
  b.DamageNext(ZroldDamage::kLongLength);
  b.AppendFrames(2);
  const std::vector<WrittenFrame> written = b.Frames();
  OldFeed f;
  f.Feed(b.Take());
  f.Finish();
  // The damaged frame: a record of its four code bytes, then the frames behind it.
  std::vector<size_t> good;
  size_t bad = 0;
  for (size_t i = 0; i < f.Count(); ++i) {
    if (f.Rec(i).frameStatus == 0) {
      good.push_back(i);
    } else {
      ++bad;
      EXPECT_EQ(f.Rec(i).frameStatus, 2u);
      EXPECT_EQ(f.Rec(i).frameLength, 4u);
      EXPECT_EQ(f.Rec(i).payloadLength, 0u);
    }
  }
  EXPECT_GE(bad, 1u);
  ASSERT_EQ(good.size(), written.size());
  for (size_t k = 0; k < good.size(); ++k)
    EXPECT_EQ(f.FrameOffset(good[k]), static_cast<s64>(written[k].offset));
}

// An audio frame followed by a New code: the New parser takes over at position 0 and
// delivers the audio before the code too.
TEST(ZROldStream, NewCodeHandsOverWithTheAudioBeforeIt) {
  ZroldStreamBuilder b;
  b.AppendFrames(3);
  NewStreamBuilder n;
  n.AppendVideo(10);
  b.AppendStream(n.Bytes(), n.Frames());
  const std::vector<WrittenFrame> written = b.Frames();
  OldFeed f;
  f.Feed(b.Take());
  f.Finish();
  EXPECT_EQ(f.parser.GetType(), 4u);
  ASSERT_EQ(f.Count(), written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f.Rec(i).frameStatus, 0u);
    EXPECT_EQ(f.Rec(i).streamType, 4u);
    EXPECT_EQ(f.Rec(i).frameType, written[i].frameType);
    EXPECT_EQ(f.FrameOffset(i), static_cast<s64>(written[i].offset));
  }
  // The audio before the code came from the New parser: numbered by it.
  EXPECT_EQ(f.Rec(0).frameSeq, 1u);
}

// 00 00 01 B0 has no registry row: the raw MPEG-4 parser takes it, as it takes 00 00 01 B6.
TEST(ZROldStream, HandOverCodesChooseTheirParsers) {
  RawMpeg4Builder raw;
  raw.AppendSample("mpeg4_352x288_25", 0);
  HbStreamBuilder hb;
  hb.AppendUnits(10);
  const struct {
    const char* name;
    std::vector<u8> tail;
    u32 type;
  } cases[] = {
      {"visual object sequence", raw.Take(), 11},
      {"HB block", hb.Take(), 5},
      {"ZRPT", {'Z', 'R', 'P', 'T', 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> bytes = Frames(8, 2);
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    OldFeed f;
    f.Feed(bytes);
    EXPECT_EQ(f.parser.GetType(), c.type);
    EXPECT_TRUE(f.parser.HandedOver());
  }
}

// A parser whose Init fails is not kept: the next Parse tries again over the same bytes.
TEST(ZROldStream, FailedHandOverIsTriedAgain) {
  HbStreamBuilder hb;
  hb.AppendUnits(10);
  std::vector<u8> bytes = Frames(8, 2);
  const std::vector<u8> tail = hb.Take();
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  // An extra carry-over no buffer can have: the HB parser's Init fails.
  CZROldStream parser(0xFFFFFFF0u);
  CLogicData data;
  ASSERT_EQ(data.Alloc(0), SP_OK);
  RecordCollector sink(&data);
  ASSERT_EQ(data.SetInput(bytes.data(), static_cast<s32>(bytes.size())), SP_OK);
  EXPECT_EQ(parser.Parse(&data, &sink), SP_ERR_MEMORY);
  EXPECT_FALSE(parser.HandedOver());
  EXPECT_EQ(parser.GetType(), 0u);
  ASSERT_EQ(data.SetInput(nullptr, 0), SP_OK);
  EXPECT_EQ(data.Length(), static_cast<s32>(bytes.size()));  // every byte kept for the next try
  EXPECT_EQ(parser.Parse(&data, &sink), SP_ERR_MEMORY);
  EXPECT_TRUE(sink.records.empty());
}

// No record is held between the walks: a view of nothing but four-byte records
// allocates nothing per record.
TEST(ZROldStream, ManyTinyRecordsInOneView) {
  std::vector<u8> bytes;
  for (int i = 0; i < 100000; ++i) bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0xF0});
  OldFeed f;
  f.Feed(bytes);
  EXPECT_GT(f.Count(), 1000u);
  for (size_t i = 0; i < f.Count(); ++i) ASSERT_NE(f.Rec(i).frameLength, 0u);
}

std::vector<u8> SmallMixedZrold() {
  ZroldStreamOptions o;
  o.frameBytes = 60;
  ZroldStreamBuilder b(o);
  b.AppendFrames(5);
  b.AppendGarbage(30);
  b.AppendFrames(2);
  b.DamageNext(ZroldDamage::kLongLength);
  b.AppendFrames(3);
  b.DamageNext(ZroldDamage::kCut);
  b.AppendFrames(2);
  b.AppendBytes({0xFF, 0xFF, 0xFF, 0xFF});
  return b.Take();
}

TEST(ZROldStream, SmallMixedStreamGivesTheGoldenDumpInEveryChunking) {
  const ChunkingResult r = RunEveryChunking([] { return new CZROldStream(0); }, SmallMixedZrold());
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_MATCHES_GOLDEN(r.dump, "zrold_mixed_stream.dump");
}

}  // namespace
}  // namespace jqtest
