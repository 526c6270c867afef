// Cutting ZRAV streams into records: sequence gaps, damaged frames, waiting for
// bytes, and the same records whatever the block sizes.
#include "streamparser/stream/zrav_stream.h"

#include <gtest/gtest.h>

#include "streamparser/core/sp_api.h"
#include "tests/streamparser/stream/zrav_harness.h"
#include "tests/support/golden_file.h"
#include "tests/support/h264_sample.h"
#include "tests/support/stream_harness.h"

namespace jqtest {
namespace {

ZravFrameSpec Video(u8 kind, u32 seq, size_t payload = 64) {
  ZravFrameSpec s;
  s.kind = kind;
  s.sequence = seq;
  s.dateTime = ZravPackDate(2020, 2, 29, 23, 59, 58);
  s.payload.assign(payload, static_cast<u8>(seq));
  return s;
}

TEST(ZravStream, TypeAndCodes) {
  CZRAVStream p;
  EXPECT_EQ(p.GetType(), 8u);
  EXPECT_EQ(CZRAVStream::kCodeZRAV, 0x5A524156u);
  EXPECT_EQ(CZRAVStream::kCodeZrav, 0x7A726176u);
}

TEST(ZravStream, SequenceGapNotice) {
  ZravHarness h;
  ZravFrameSpec audio = Video(kZravKindAudio, 3);
  h.Feed(Cat({BuildZravFrame(Video(kZravKindI, 7)), BuildZravFrame(Video(kZravKindP, 8)),
              BuildZravFrame(audio), BuildZravFrame(Video(kZravKindP, 10)),
              BuildZravFrame(Video(kZravKindP, 10)), BuildZravFrame(Video(kZravKindFB, 11))}));
  ASSERT_EQ(h.Count(), 7u);
  const u32 seqs[] = {7, 8, 3, 9, 10, 10, 11};
  const u32 statuses[] = {0, 0, 0, 7, 0, 0, 0};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(h.Rec(i).frameSeq, seqs[i]) << i;
    EXPECT_EQ(h.Rec(i).frameStatus, statuses[i]) << i;
  }
  // The notice carries its type, sequence and status only.
  SP_FRAME_INFO want{};
  want.frameType = 1;
  want.frameSeq = 9;
  want.frameStatus = 7;
  EXPECT_EQ(DumpRecord(h.Rec(3)), DumpRecord(want));
  EXPECT_EQ(h.Rec(3).pFrame, nullptr);
}

// Each damaged frame between good ones costs only itself.
TEST(ZravStream, DamagedFrameCostsOnlyItself) {
  struct Case {
    const char* name;
    ZravDamage damage;
    u32 status;  // of the damaged frame's record
  };
  const Case cases[] = {
      {"header checksum", ZravDamage::kHeaderChecksum, 3},
      {"payload checksum", ZravDamage::kPayloadChecksum, 4},
      {"picture checksum", ZravDamage::kPictureChecksum, 8},
      {"picture length", ZravDamage::kPictureLength, 8},
      {"trailer magic", ZravDamage::kTrailerMagic, 2},
      {"trailer length", ZravDamage::kTrailerLength, 11},
      {"zero length", ZravDamage::kZeroLength, 2},
      {"short length", ZravDamage::kShortLength, 2},
      {"huge length", ZravDamage::kHugeLength, 2},
      {"cut frame", ZravDamage::kCut, 2},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {0, 7}) {
      ZravStreamOptions o;
      o.gopLength = 3;
      o.keyFrameBytes = 600;
      o.deltaFrameBytes = 200;
      o.payloadChecksum = kZravSumCrc32;
      ZravStreamBuilder b(o);
      b.AppendVideo(2);
      ZravFrameSpec bad;
      bad.kind = kZravKindData;
      bad.subKind = kZravSubKindPicture;
      bad.pictureMagic = "JPEG";
      bad.payload.assign(300, 0xA5);
      bad.payloadChecksum = kZravSumWords;
      bad.damage = c.damage;
      const u64 badAt = b.TotalBytes();
      const std::vector<u8> badBytes = BuildZravFrame(bad);
      b.AppendBytes(badBytes);
      b.AppendVideo(4);

      ZravHarness h;
      h.Feed(b.Bytes(), chunk);
      // Every frame the builder wrote comes out whole, in order, at its offset, and valid.
      const std::vector<u64>& good = b.FrameOffsets();
      ASSERT_EQ(h.Count(), good.size() + 1) << c.name << " chunk " << chunk << "\n"
                                            << JoinLines(h.sink.lines);
      size_t g = 0;
      for (size_t i = 0; i < h.Count(); ++i) {
        if (static_cast<u64>(h.sink.offsets[i].frame) == badAt) {
          EXPECT_EQ(h.Rec(i).frameStatus, c.status) << c.name;
          EXPECT_EQ(h.Rec(i).frameLength, badBytes.size()) << c.name;
          continue;
        }
        ASSERT_LT(g, good.size());
        EXPECT_EQ(static_cast<u64>(h.sink.offsets[i].frame), good[g]) << c.name << " record " << i;
        EXPECT_EQ(h.Rec(i).frameStatus, 0u) << c.name << " record " << i;
        ++g;
      }
      EXPECT_EQ(g, good.size()) << c.name;
    }
  }
}

TEST(ZravStream, GarbageBetweenFramesYieldsNoRecord) {
  ZravStreamBuilder b;
  b.AppendVideo(2);
  b.AppendGarbage(5000);
  b.AppendVideo(2);
  b.AppendBytes({'Z', 'R', 'A'});  // a start code cut short before the next frame
  b.AppendVideo(1);
  for (size_t chunk : {0, 1}) {
    ZravHarness h;
    h.Feed(b.Bytes(), chunk);
    ASSERT_EQ(h.Count(), b.FrameOffsets().size());
    for (size_t i = 0; i < h.Count(); ++i) {
      EXPECT_EQ(h.Rec(i).frameStatus, 0u);
      EXPECT_EQ(static_cast<u64>(h.sink.offsets[i].frame), b.FrameOffsets()[i]);
    }
  }
}

TEST(ZravStream, LoneTrailerIsStatusFive) {
  const std::vector<u8> good = BuildZravFrame(Video(kZravKindI, 1));
  const std::vector<u8> bytes = Cat({BuildZravTrailer(static_cast<u32>(good.size())), good});
  // Also in blocks that end right after the trailer magic: it is reported once.
  for (size_t chunk : {0, 1, 4}) {
    ZravHarness h;
    h.Feed(bytes, chunk);
    ASSERT_EQ(h.Count(), 2u) << "chunk " << chunk << "\n" << JoinLines(h.sink.lines);
    EXPECT_EQ(h.Rec(0).frameStatus, 5u);
    EXPECT_EQ(h.Rec(0).frameLength, 4u);
    EXPECT_EQ(h.sink.offsets[0].frame, 0);
    EXPECT_EQ(h.Rec(1).frameStatus, 0u);
    EXPECT_EQ(h.sink.offsets[1].frame, 8);
  }
}

// Lengths that leave no room for header, extensions and trailer are never trusted; the
// frame is the last thing in an exactly sized block, so a read past it would be caught.
TEST(ZravStream, LengthBelowLayoutIsSearched) {
  struct Case {
    s32 length;
    u8 extBlocks;  // 0x84 blocks of 4 bytes
  };
  const Case cases[] = {{1, 0}, {4, 0}, {23, 0}, {24, 0}, {31, 0}, {-5, 0}, {39, 2}, {32, 1}, {39, 60}};
  for (const Case& c : cases) {
    ZravFrameSpec s = Video(kZravKindAudio, 0, 8);
    for (u8 i = 0; i < c.extBlocks; ++i) s.exts.push_back(ZravExt84(1, 2, 3));
    s.length = c.length;
    const std::vector<u8> bytes = BuildZravFrame(s);
    ZravHarness h;
    h.Feed(bytes);
    ASSERT_EQ(h.Count(), 1u) << c.length;
    EXPECT_EQ(h.Rec(0).frameStatus, 2u) << c.length;
    EXPECT_EQ(h.Rec(0).frameLength, bytes.size()) << c.length;  // up to its own trailer
    EXPECT_EQ(h.Rec(0).pFrame, h.Rec(0).pPayload);
  }
  // extLength 255 in a 40-byte frame: the extension area would run past the frame.
  ZravFrameSpec s = Video(kZravKindAudio, 0, 8);
  s.extLength = 255;
  ZravHarness h;
  h.Feed(BuildZravFrame(s));
  ASSERT_EQ(h.Count(), 1u);
  EXPECT_EQ(h.Rec(0).frameStatus, 2u);
}

// A frame is delivered once its last byte has come, also when it is shorter than 48 bytes.
TEST(ZravStream, ShortLastFrameDeliveredWhenComplete) {
  for (size_t payload : {0, 1, 8, 15, 16}) {
    ZravFrameSpec s = Video(kZravKindAudio, 0, payload);
    const std::vector<u8> bytes = BuildZravFrame(s);
    ZravHarness h;
    h.Feed(std::vector<u8>(bytes.begin(), bytes.end() - 1), 1);
    EXPECT_EQ(h.Count(), 0u) << payload;
    h.Feed({bytes.back()});
    ASSERT_EQ(h.Count(), 1u) << payload;
    EXPECT_EQ(h.Rec(0).frameStatus, 0u);
    EXPECT_EQ(h.Rec(0).frameLength, 32u + payload);
    EXPECT_EQ(h.Rec(0).payloadLength, payload);
  }
}

// A searched frame that ends at a trailer waits for the trailer's length bytes.
TEST(ZravStream, SearchedFrameWaitsForTrailerLength) {
  ZravFrameSpec s = Video(kZravKindI, 1);
  s.damage = ZravDamage::kZeroLength;
  const std::vector<u8> bad = BuildZravFrame(s);
  const std::vector<u8> good = BuildZravFrame(Video(kZravKindP, 2));
  const std::vector<u8> all = Cat({bad, good});
  const std::vector<std::string> whole = DumpZrav(all, 0);
  ASSERT_EQ(whole.size(), 2u);
  // Split after the trailer magic, and at each of its length bytes.
  for (size_t cut = bad.size() - 4; cut <= bad.size(); ++cut) {
    ZravHarness h;
    h.Feed(std::vector<u8>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_EQ(h.Count(), cut == bad.size() ? 1u : 0u) << cut;
    h.Feed(std::vector<u8>(all.begin() + static_cast<std::ptrdiff_t>(cut), all.end()));
    EXPECT_EQ(h.sink.lines, whole) << cut;
  }
}

// At the end of the data a frame whose length runs past it is broken: one flipped bit in
// an audio frame's length costs that frame alone, in every chunking. Bit 8 makes the length
// shorter, 9 longer but inside the data, 14 to 20 run past its end, 21 past any buffer.
TEST(ZravStream, FlushEndsAFrameWhoseLengthRunsPastTheData) {
  for (u8 bit : {8, 9, 14, 17, 20, 21}) {
    const FlippedLengthRecording rec = MakeFlippedLengthRecording(2000, 400, bit);
    std::vector<std::string> first;
    for (size_t chunk : {0, 1, 7, 65536}) {
      SCOPED_TRACE(testing::Message() << "bit " << int{bit} << " chunk " << chunk);
      ZravHarness h(1048576);
      h.Feed(rec.bytes, chunk);
      EXPECT_EQ(h.Finish(), SP_OK);
      ASSERT_EQ(h.Count(), rec.frameOffsets.size()) << JoinLines(h.sink.lines);
      for (size_t i = 0; i < h.Count(); ++i) {
        const bool damaged = rec.frameOffsets[i] == rec.damagedAt;
        EXPECT_EQ(static_cast<u64>(h.sink.offsets[i].frame), rec.frameOffsets[i]) << i;
        EXPECT_EQ(h.Rec(i).frameStatus, damaged ? 2u : 0u) << i;
        // The broken frame ends at its own trailer, found by the search.
        if (damaged) {
          EXPECT_EQ(h.Rec(i).frameLength, rec.damagedLength);
        }
      }
      if (first.empty()) first = h.sink.lines;
      EXPECT_EQ(JoinLines(h.sink.lines), JoinLines(first));
    }
  }
}

// What is left at the end without a whole header or frame has no end to find: it yields
// no record, and every frame before it stays.
TEST(ZravStream, FlushOfAnIncompleteTail) {
  ZravStreamBuilder b;
  b.AppendVideo(3);
  ZravFrameSpec cut = b.NextVideoSpec();
  cut.damage = ZravDamage::kCut;
  const std::vector<u8> next = BuildZravFrame(b.NextVideoSpec());
  const std::vector<std::vector<u8>> tails = {
      BuildZravFrame(cut), std::vector<u8>(next.begin(), next.begin() + 14), {'Z', 'R', 'A'}, {}};
  for (const std::vector<u8>& tail : tails) {
    for (size_t chunk : {0, 1}) {
      ZravHarness h(1048576);
      h.Feed(Cat({b.Bytes(), tail}), chunk);
      h.Finish();
      ASSERT_EQ(h.Count(), b.FrameOffsets().size()) << "tail " << tail.size() << " chunk " << chunk;
      for (size_t i = 0; i < h.Count(); ++i) EXPECT_EQ(h.Rec(i).frameStatus, 0u);
    }
  }
}

// A recording with every kind of frame and damage, for the chunking and golden checks.
std::vector<u8> MixedStream() {
  ZravStreamOptions o;
  o.fps = 2;
  o.audioIntervalMs = 500;
  o.gopLength = 5;
  o.keyFrameBytes = 20000;
  o.deltaFrameBytes = 3000;
  o.payloadChecksum = kZravSumCrc32;
  o.hour = 23;
  o.minute = 59;
  o.second = 59;  // dates roll over midnight
  ZravStreamBuilder b(o);
  b.AppendVideo(6);

  ZravFrameSpec pic;
  pic.kind = kZravKindData;
  pic.subKind = kZravSubKindPicture;
  pic.pictureMagic = "JPEG";
  pic.payload.assign(5000, 0x6B);
  pic.exts = {ZravExt85(1, 2, 3), ZravExt92(7, 8), ZravExt93(1, 2, 3, 4), ZravExt94(5, 6), ZravExt96(9, 10)};
  b.Append(pic);
  ZravFrameSpec data;
  data.kind = kZravKindData55;
  data.subKind = 0;
  data.exts = {ZravExt95(1, 1234), ZravExt89(0), ZravExt84(0, 0, 0)};
  data.payload.assign(333, 0x01);
  data.payloadChecksum = kZravSumWords;
  b.Append(data);
  data.kind = kZravKindData;
  data.subKind = 8;
  data.payloadChecksum = kZravSumXor;
  b.Append(data);

  const ZravDamage damages[] = {ZravDamage::kHeaderChecksum, ZravDamage::kPayloadChecksum,
                                ZravDamage::kTrailerMagic,   ZravDamage::kTrailerLength,
                                ZravDamage::kZeroLength,     ZravDamage::kShortLength,
                                ZravDamage::kHugeLength,     ZravDamage::kCut};
  for (ZravDamage d : damages) {
    ZravFrameSpec s = b.NextVideoSpec();
    s.damage = d;
    b.Append(s);
    b.AppendVideo(1);
  }
  pic.damage = ZravDamage::kPictureChecksum;
  b.Append(pic);
  b.AppendGarbage(777);
  b.AppendBytes(BuildZravTrailer(40));
  b.SkipVideoSequence(3);
  b.AppendVideo(3);
  ZravFrameSpec bframe = b.NextVideoSpec();
  bframe.kind = kZravKindB;
  bframe.sequence -= 1;  // repeats the last number: no notice
  b.Append(bframe);
  b.AppendVideo(4);
  ZravFrameSpec last;
  last.kind = kZravKindAudio;
  last.payload.assign(8, 0x77);
  b.Append(last);  // 40 bytes, the last frame
  return b.Take();
}

TEST(ZravStream, SameRecordsInEveryChunking) {
  const std::vector<u8> bytes = MixedStream();
  ASSERT_GT(bytes.size(), 65536u * 2);
  const ChunkingResult run = RunEveryChunking([] { return new CZRAVStream; }, bytes);
  EXPECT_TRUE(run.ok) << run.message;
  EXPECT_MATCHES_GOLDEN(run.dump, "zrav_mixed.dump");
}

TEST(ZravWriter, DatesAdvanceAcrossYearEnd) {
  ZravStreamOptions o;
  o.fps = 1;
  o.audio = false;
  o.year = 2019;
  o.month = 12;
  o.day = 31;
  o.hour = 23;
  o.minute = 59;
  o.second = 58;
  ZravStreamBuilder b(o);
  b.AppendVideo(3);
  ZravHarness h;
  h.Feed(b.Bytes());
  ASSERT_EQ(h.Count(), 3u);
  const SP_FRAME_INFO& last = h.Rec(2);
  EXPECT_EQ(last.year, 2020u);
  EXPECT_EQ(last.month, 1u);
  EXPECT_EQ(last.day, 1u);
  EXPECT_EQ(last.hour, 0u);
  EXPECT_EQ(last.minute, 0u);
  EXPECT_EQ(last.second, 0u);
  EXPECT_EQ(last.timeStamp, 2000u);
  EXPECT_EQ(h.Rec(1).second, 59u);
}

// Through a stream handle: the "ZRAV" code chooses this parser, and the records match the view's.
TEST(ZravStream, ThroughStreamHandle) {
  ZravStreamBuilder b(ZravSampleOptions());
  b.AppendVideo(30);
  const std::vector<u8> bytes = b.Take();

  RecordCollector want;
  {
    CLogicData data;
    ASSERT_EQ(data.Alloc(0), SP_OK);
    CZRAVStream parser;
    ASSERT_EQ(data.SetInput(bytes.data(), static_cast<s32>(bytes.size())), SP_OK);
    ASSERT_EQ(parser.Parse(&data, &want), SP_OK);
  }

  const s32 handle = SP_CreateStream(0);
  ASSERT_NE(handle, 0);
  std::vector<std::string> got;
  std::vector<s32> results;
  for (size_t at = 0; at < bytes.size(); ++at) {
    results.push_back(SP_InputData(handle, &bytes[at], 1));
    SP_FRAME_INFO rec;
    while (SP_GetOneFrame(handle, &rec) == SP_OK) {
      EXPECT_EQ(rec.streamType, 8u);
      got.push_back(DumpRecord(rec));
    }
  }
  EXPECT_EQ(SP_Close(handle), 0);
  EXPECT_EQ(results[0], SP_ERR_NEED_MORE);
  EXPECT_EQ(results[2], SP_ERR_NEED_MORE);
  EXPECT_EQ(results[3], SP_OK);
  EXPECT_EQ(JoinLines(got), JoinLines(want.lines));
  EXPECT_EQ(want.lines.size(), 30u + 30u);  // video and audio
  EXPECT_EQ(want.records[0].width, kSampleWidth);
  EXPECT_EQ(want.records[1].encodeType, 14u);
}

}  // namespace
}  // namespace jqtest
