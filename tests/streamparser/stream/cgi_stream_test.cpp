// CCGIStream: header and information blocks, codec and picture-kind mapping,
// sequence gaps, lengths that cannot be trusted, and the last frame of a file.
#include "streamparser/stream/cgi_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/streamparser/stream/parser_feed.h"
#include "tests/support/cgi_writer.h"
#include "tests/support/golden_file.h"
#include "tests/support/stream_harness.h"
#include "tests/support/temp_dir.h"

namespace jqtest {
namespace {

using CgiFeed = ParserFeed<CCGIStream>;

// A well-formed video frame with a 200-byte payload. The defaults, codec 2 and kind 1, are read
// back as encodeType 4, frame type 1 and subtype 0. Tests that feed several frames must number
// them consecutively, because a jump in seq changes the status of the frame after it.
CgiFrameSpec Video(u32 seq, u8 codec = 2, u8 kind = 1) {
  CgiFrameSpec s;
  s.kind = kCgiKindVideo;
  s.seq = seq;
  s.seconds = 1499080237;
  s.timeStamp = 0x1234;
  s.blocks = CgiVideoBlock(codec, kind, 704, 576, 25);
  s.payload = CodeFreeFiller(200, seq);
  return s;
}

// Joins the parts in argument order, which is the stream order. A braced byte list such as {0x99,
// 0x98} also converts to a part.
std::vector<u8> Cat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Must come last in a feed when the final frame is to be counted, since the parser holds a frame
// back until it has seen the bytes behind it.
const std::vector<u8> kEnd = {0xFF, 0xFF, 0xFF, 0xFF};

TEST(CGIStream, HeaderFieldsAndTheLastFrameBeforeTheFilesEnd) {
  const std::vector<u8> a = BuildCgiFrame(Video(1)), b = BuildCgiFrame(Video(2, 2, 2));
  CgiFeed f;
  f.Feed(Cat({a, b}));
  ASSERT_EQ(f.Count(), 1u);  // the second waits for what follows it
  f.Feed(kEnd);              // the end a file parser appends accepts it
  ASSERT_EQ(f.Count(), 2u);
  const SP_FRAME_INFO& r = f.Rec(0);
  EXPECT_EQ(r.frameStatus, 0u);
  EXPECT_EQ(r.frameType, 1u);
  EXPECT_EQ(r.frameSubType, 0u);
  EXPECT_EQ(r.streamType, 16u);
  EXPECT_EQ(r.encodeType, 4u);
  EXPECT_EQ(r.width, 704u);
  EXPECT_EQ(r.height, 576u);
  EXPECT_EQ(r.frameRate, 25u);
  EXPECT_EQ(r.frameSeq, 1u);
  EXPECT_EQ(r.timeStamp, 0x1234u);
  // The expected date comes from the same seconds that Video() stores, so no calendar date is
  // written out here. tm_year counts from 1900, hence the addition.
  const std::tm t = CgiLocalTime(1499080237);
  EXPECT_EQ(r.year, static_cast<u32>(t.tm_year + 1900));
  EXPECT_EQ(r.hour, static_cast<u32>(t.tm_hour));
  EXPECT_EQ(r.second, static_cast<u32>(t.tm_sec));
  EXPECT_EQ(r.frameLength, a.size());
  EXPECT_EQ(r.payloadLength, 200u);
  // The payload starts 40 bytes into the frame, behind the 24-byte header and the 16-byte video
  // block.
  EXPECT_EQ(r.pPayload - r.pFrame, 24 + 16);
  EXPECT_EQ(f.Rec(1).frameStatus, 0u);
  EXPECT_EQ(f.Rec(1).frameSubType, 1u);
  EXPECT_EQ(f.parser.GetType(), 16u);
}

TEST(CGIStream, VideoCodecAndPictureKind) {
  struct Case {
    u8 codec, kind;
    u32 encodeType, frameType, subType;
  };
  // Codecs 4 and 5 share encodeType 3, and codec 3 has no mapping and gives 0. Kinds 1 to 3 become
  // subtypes 0 to 2 of frame type 1. Kinds 0 and 9 give frame type 3, yet the codec is still
  // mapped.
  const Case cases[] = {{1, 1, 1, 1, 0}, {2, 1, 4, 1, 0}, {4, 2, 3, 1, 1}, {5, 3, 3, 1, 2},
                        {3, 1, 0, 1, 0}, {2, 9, 4, 3, 0}, {2, 0, 4, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "codec " << int(c.codec) << ", kind " << int(c.kind));
    CgiFeed f;
    f.Feed(Cat({BuildCgiFrame(Video(1, c.codec, c.kind)), kEnd}));
    ASSERT_EQ(f.Count(), 1u);
    EXPECT_EQ(f.Rec(0).encodeType, c.encodeType);
    EXPECT_EQ(f.Rec(0).frameType, c.frameType);
    EXPECT_EQ(f.Rec(0).frameSubType, c.subType);
  }
}

TEST(CGIStream, InformationBlocks) {
  struct Case {
    const char* name;
    std::vector<u8> blocks;
    u32 encodeType, channels, sampleRate, frameType;
  };
  // Frame type 2 holds even where no audio block is reached, so it does not depend on the blocks.
  // In the last case the tag byte itself is taken as the codec index: 0x11 is 17, out of range, so
  // it counts as 0 and gives 7. Then 0x02 is the channel count and 0x01 the rate index, giving
  // 4000.
  const Case cases[] = {
      {"codec index 4, one channel, rate index 3", CgiAudioBlock(4, 1, 3), 22, 1, 11025, 2},
      {"codec index out of range counts as 0", CgiAudioBlock(17, 2, 9), 7, 2, 48000, 2},
      {"rate index 10 counts as 0", CgiAudioBlock(16, 1, 10), 30, 1, 8000, 2},
      {"skip block before the audio block", Cat({CgiSkipBlock(0x22, 7), CgiAudioBlock(2, 1, 4)}), 8, 1, 16000,
       2},
      {"skip block of size 0 ends the walk", Cat({CgiSkipBlock(0x23, 0), CgiAudioBlock(2, 1, 4)}), 0, 0, 0,
       2},
      {"unknown bytes are stepped over", Cat({{0x99, 0x98}, CgiAudioBlock(3, 2, 2)}), 9, 2, 8000, 2},
      // Three bytes left for a block: its fields are read from its tag on while they fit.
      {"audio block cut to three bytes", {0x11, 0x02, 0x01}, 7, 2, 4000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CgiFrameSpec s;
    s.kind = kCgiKindAudio;
    s.blocks = c.blocks;
    s.payload = CodeFreeFiller(64, 3);
    const std::vector<u8> frame = BuildCgiFrame(s);
    CgiFeed f;
    f.Feed(Cat({frame, kEnd}));
    ASSERT_EQ(f.Count(), 1u);
    const SP_FRAME_INFO& r = f.Rec(0);
    EXPECT_EQ(r.frameStatus, 0u);
    EXPECT_EQ(r.frameType, c.frameType);
    EXPECT_EQ(r.encodeType, c.encodeType);
    EXPECT_EQ(r.channels, c.channels);
    EXPECT_EQ(r.sampleRate, c.sampleRate);
    EXPECT_EQ(r.payloadLength, 64u);
  }
}

TEST(CGIStream, SequenceGapMarksTheFrameAfterIt) {
  CgiFeed f;
  f.Feed(Cat({BuildCgiFrame(Video(1)), BuildCgiFrame(Video(2)), BuildCgiFrame(Video(4)),
              BuildCgiFrame(Video(5)), kEnd}));
  ASSERT_EQ(f.Count(), 4u);  // no separate notice record
  EXPECT_EQ(f.Rec(0).frameStatus, 0u);
  EXPECT_EQ(f.Rec(1).frameStatus, 0u);
  // Number 3 is missing, so the frame numbered 4 carries status 7. The next one is compared with
  // 4, not with the lost number, and is normal again.
  EXPECT_EQ(f.Rec(2).frameStatus, 7u);
  EXPECT_EQ(f.Rec(3).frameStatus, 0u);
}

// Lengths that cannot be right give a status-2 record up to the next header; none
// loops, wraps, waits forever or reads outside the frame.
TEST(CGIStream, UntrustedLengths) {
  // Changes the length written in the header while the frame's real bytes stay as they are. The
  // parameter is 64 bits wide so that 0xFFFFFFFE arrives as a positive value.
  auto withLength = [](s64 frameLength, int extLength = -1) {
    CgiFrameSpec s = Video(1);
    s.frameLength = frameLength;
    s.extLength = extLength;
    return BuildCgiFrame(s);
  };
  const std::vector<u8> good = BuildCgiFrame(Video(2));
  struct Case {
    const char* name;
    std::vector<u8> bad;
  };
  // 0xFFFFFFFE plus a 4-byte code is 2 in 32-bit arithmetic, which would pass a plain bounds
  // check. The last length points 16 bytes into the following frame, where no header starts.
  const Case cases[] = {
      {"length 0", withLength(0)},
      {"length below the header", withLength(10)},
      {"length that wraps with the next code", withLength(0xFFFFFFFEu)},
      {"length beyond the carry-over buffer", withLength(600000)},
      {"length 16 too long", withLength(static_cast<s64>(good.size()) + 16)},
  };
  for (const Case& c : cases) {
    // Blocks of 7 bytes spread the 24-byte header over several calls, so the length is also judged
    // when it arrives in pieces.
    for (size_t chunk : {size_t{0}, size_t{7}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << chunk);
      CgiFeed f;
      f.Feed(Cat({c.bad, good, kEnd}), chunk);
      ASSERT_EQ(f.Count(), 2u);
      EXPECT_EQ(f.Rec(0).frameStatus, 2u);
      // The damaged record covers exactly the bad frame's bytes, so the good frame behind it
      // starts at its own first byte and loses nothing.
      EXPECT_EQ(f.Rec(0).frameLength, c.bad.size());
      EXPECT_LE(f.Rec(0).payloadLength, f.Rec(0).frameLength);
      EXPECT_EQ(f.Rec(1).frameStatus, 0u);
      EXPECT_EQ(f.FrameOffset(1), static_cast<s64>(c.bad.size()));
    }
  }
}

// An information area longer than the frame ends with the frame: no payload, and the
// blocks are read from the frame's bytes only.
TEST(CGIStream, InformationAreaLongerThanTheFrame) {
  CgiFrameSpec s = Video(1);
  s.payload.clear();
  s.extLength = 60000;
  const std::vector<u8> frame = BuildCgiFrame(s);
  CgiFeed f;
  f.Feed(Cat({frame, kEnd}));
  ASSERT_EQ(f.Count(), 1u);
  EXPECT_EQ(f.Rec(0).frameStatus, 0u);
  EXPECT_EQ(f.Rec(0).payloadLength, 0u);
  // With no payload the pointer stands one past the frame's last byte, so it may be compared but
  // not read.
  EXPECT_EQ(f.Rec(0).pPayload, f.Rec(0).pFrame + frame.size());
  EXPECT_EQ(f.Rec(0).width, 704u);
}

// Each damage or skip call comes before the AppendVideo it is meant for. Changing the order or the
// counts changes the bytes, and with them the golden dump.
std::vector<u8> SmallMixedCgi() {
  CgiStreamBuilder b;
  b.AppendVideo(6);
  b.AppendGarbage(30);
  b.DamageNextVideo(CgiDamage::kLongLength);
  b.AppendVideo(2);
  b.SkipVideoSequence(3);
  b.AppendVideo(2);
  b.DamageNextVideo(CgiDamage::kZeroLength);
  b.AppendVideo(2);
  b.DamageNextVideo(CgiDamage::kHugeLength);
  b.AppendVideo(2);
  b.AppendBytes(kEnd);
  return b.Take();
}

// The parser comes from a factory that builds a new one per call, so a run need not inherit
// another's carried-over bytes or last sequence number.
TEST(CGIStream, SmallMixedStreamGivesTheGoldenDumpInEveryChunking) {
  const ChunkingResult r = RunEveryChunking([] { return new CCGIStream; }, SmallMixedCgi());
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_MATCHES_GOLDEN(r.dump, "cgi_mixed_stream.dump");
}

}  // namespace
}  // namespace jqtest
