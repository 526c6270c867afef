// The pieces the program, transport and AVI stream parsers share: the growable
// buffer and its ceiling, the rate from time stamps, the key-frame rule, and
// the picture assembler's bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "streamparser/stream/grow_buffer.h"
#include "streamparser/stream/key_frame_rule.h"
#include "streamparser/stream/ps_frame_assembler.h"
#include "streamparser/stream/pts_rate.h"
#include "tests/streamparser/stream/ps_ts_harness.h"
#include "tests/support/h264_sample.h"

namespace jqtest {
namespace {

TEST(GrowBuffer, DoublesFrom16KiBUpToItsCeiling) {
  GrowBuffer b(65536);
  const std::vector<u8> bytes(10000, 0xAB);
  EXPECT_EQ(b.Append(bytes.data(), 1), SP_ERR_BUFFER_FULL);  // no capacity yet
  EXPECT_EQ(b.AppendGrowing(nullptr, 1), SP_ERR_PARAM);
  EXPECT_EQ(b.AppendGrowing(bytes.data(), 0), SP_OK);
  EXPECT_EQ(b.Capacity(), 0u);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(b.AppendGrowing(bytes.data(), 10000), SP_OK);
  EXPECT_EQ(b.Length(), 60000u);
  EXPECT_EQ(b.Capacity(), 65536u);  // 16384, 32768, 65536
  EXPECT_EQ(b.Data()[59999], 0xAB);
  // Past the ceiling nothing is appended and the content stays.
  EXPECT_EQ(b.AppendGrowing(bytes.data(), 10000), SP_ERR_BUFFER_FULL);
  EXPECT_EQ(b.Length(), 60000u);
  EXPECT_EQ(b.Grow(), SP_ERR_BUFFER_FULL);
  b.Empty();
  EXPECT_EQ(b.Length(), 0u);
  EXPECT_EQ(b.Capacity(), 65536u);  // the storage is kept
  EXPECT_EQ(b.Allocate(1u << 30), SP_OK);
  EXPECT_EQ(b.Capacity(), 65536u);  // never beyond the ceiling
}

std::vector<u8> PesWithPts(u32 pts, u8 flags = 0x80) {
  return {0x00,
          0x00,
          0x01,
          0xE0,
          0x00,
          0x00,
          0x80,
          flags,
          0x05,
          static_cast<u8>(0x21 | (pts >> 29 & 0x06)),
          static_cast<u8>(pts >> 22),
          static_cast<u8>(pts >> 14 | 1),
          static_cast<u8>(pts >> 7),
          static_cast<u8>(pts << 1 | 1)};
}

TEST(RateFromPts, StepsBetweenTimeStamps) {
  struct Case {
    const char* what;
    std::vector<std::vector<u8>> pes;
    std::vector<s32> rates;
  };
  std::vector<u8> cut = PesWithPts(7200);
  cut.pop_back();
  std::vector<u8> noMarkers = PesWithPts(3600);
  noMarkers[11] &= 0xFE;  // bits 21..7 no longer count
  const Case cases[] = {
      {"steps of 3600 give 25", {PesWithPts(3600), PesWithPts(7200), PesWithPts(10800)}, {-1, 25, 25}},
      {"steps of 1800 give 50", {PesWithPts(1800), PesWithPts(3600)}, {-1, 50}},
      {"PTS and DTS", {PesWithPts(3600, 0xC0), PesWithPts(7200, 0xC0)}, {-1, 25}},
      {"the same stamp twice", {PesWithPts(3600), PesWithPts(3600)}, {-1, -1}},
      {"a step backwards", {PesWithPts(7200), PesWithPts(3600)}, {-1, -25}},
      {"no time stamp", {PesWithPts(3600, 0x00), PesWithPts(7200, 0x40)}, {-1, -1}},
      {"fewer than 14 bytes", {PesWithPts(3600), cut}, {-1, -1}},
      // Without its marker, the piece of bits 21..7 does not count: 3600 reads as 16.
      {"a piece without its marker bit", {PesWithPts(3600), noMarkers, PesWithPts(7200)}, {-1, -25, 12}},
  };
  for (const Case& c : cases) {
    u32 last = 0;
    for (size_t i = 0; i < c.pes.size(); ++i) {
      EXPECT_EQ(RateFromPts(c.pes[i].data(), c.pes[i].size(), &last), c.rates[i]) << c.what << " #" << i;
    }
  }
  u32 last = 0;
  EXPECT_EQ(RateFromPts(nullptr, 0, &last), -1);
}

TEST(KeyFrameRule, OtherPicturesTakeTheKeyFramesDescription) {
  SP_FRAME_INFO key{};
  key.frameType = 1;
  key.frameSubType = 0;
  key.encodeType = 4;
  key.width = 352;
  key.height = 288;
  key.frameRate = 25;
  key.scanMode = 2;
  SP_FRAME_INFO kept{};
  SP_FRAME_INFO p{};
  p.frameType = 1;
  p.frameSubType = 1;
  p.frameRate = 99;
  ApplyKeyFrameRule(&p, &kept);  // before any key frame: zeros
  EXPECT_EQ(p.frameRate, 0u);
  EXPECT_EQ(p.width, 0u);
  ApplyKeyFrameRule(&key, &kept);
  p.frameRate = 99;
  ApplyKeyFrameRule(&p, &kept);
  EXPECT_EQ(p.encodeType, 4u);
  EXPECT_EQ(p.width, 352u);
  EXPECT_EQ(p.height, 288u);
  EXPECT_EQ(p.frameRate, 25u);
  EXPECT_EQ(p.frameSubType, 1u);
}

TEST(VideoFrameAssembler, PictureThatNeverEndsIsDroppedAtTheCeiling) {
  CopyingCollector sink;
  VideoFrameAssembler a(&sink, 65536);
  a.SetCodecHint(kCodecH264);
  const std::vector<u8> first = SampleVideoFrames()[0].bytes;
  std::vector<u8> more(4000, 0x5A);  // never begins a picture
  ASSERT_EQ(a.Feed(first.data(), static_cast<u32>(first.size())), SP_OK);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.Feed(more.data(), static_cast<u32>(more.size())), SP_OK);
  const std::vector<u8> next = SampleVideoFrames()[1].bytes;
  ASSERT_EQ(a.Feed(next.data(), static_cast<u32>(next.size())), SP_OK);
  a.Finish();
  // One notice for the dropped picture, then the next picture whole.
  ASSERT_EQ(sink.got.size(), 2u);
  EXPECT_EQ(sink.got[0].rec.frameStatus, SP_STATUS_FRAMES_LOST);
  EXPECT_EQ(sink.got[0].rec.frameSeq, 1u);
  EXPECT_EQ(sink.got[1].rec.frameStatus, 0u);
  EXPECT_EQ(sink.got[1].rec.frameSeq, 2u);
  EXPECT_EQ(sink.got[1].bytes, next);
}

TEST(VideoFrameAssembler, PictureStartTestsReadOnlyBytesThatAreThere) {
  // Payloads shorter than the codes they are tested for begin no picture; each is its
  // own exactly sized block, so AddressSanitizer sees any read past it.
  struct Case {
    s32 codec;
    u32 longest;  // payloads of 1..longest bytes, each the start of the codec's code
  };
  for (const Case& c : {Case{kCodecMPEG4, 3}, Case{kCodecSVAC, 3}, Case{kCodecH264, 4}}) {
    CopyingCollector sink;
    VideoFrameAssembler a(&sink);
    a.SetCodecHint(c.codec);
    const u8 code[] = {0x00, 0x00, 0x00, 0x01};
    for (u32 n = 1; n <= c.longest; ++n) {
      for (int i = 0; i < 4; ++i) {
        std::unique_ptr<u8[]> tiny(new u8[n]);
        std::copy_n(code, n, tiny.get());
        ASSERT_EQ(a.Feed(tiny.get(), n), SP_OK);
      }
    }
    EXPECT_TRUE(sink.got.empty()) << c.codec;
  }
}

}  // namespace
}  // namespace jqtest
