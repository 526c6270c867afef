// CZRPTStream: video frames described from their MPEG-4 Visual payload, audio
// frames, the next-code check and the lengths that cannot be trusted.
#include "streamparser/stream/zrpt_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streamparser/core/calendar.h"
#include "tests/streamparser/stream/start_code_harness.h"
#include "tests/support/golden_file.h"
#include "tests/support/stream_harness.h"
#include "tests/support/zrpt_writer.h"

namespace jqtest {
namespace {

using Harness = StartCodeHarness<CZRPTStream>;

const SampleFrame& SampleKey() { return Mpeg4Sample352x288().at(0); }
const SampleFrame& SampleDelta() { return Mpeg4Sample352x288().at(1); }

// A key frame's payload whose object layer cannot be read: a sequence header, then the VOP.
std::vector<u8> KeyWithoutLayer() {
  return {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB6, 0x10, 0x20, 0x30};
}

TEST(ZrptStream, KeyFrameIsDescribedFromItsElementaryStreamAndPFramesInherit) {
  ASSERT_FALSE(Mpeg4Sample352x288().empty());
  ASSERT_TRUE(SampleKey().key);
  ASSERT_FALSE(SampleDelta().key);
  const std::vector<u8> key = BuildZrptVideo(SampleKey().bytes);
  const std::vector<u8> delta = BuildZrptVideo(SampleDelta().bytes);
  Harness h;
  h.Feed(Join({delta, key, delta, key}));
  h.Finish();
  ASSERT_EQ(h.Count(), 4u);

  // A P frame before any key frame has nothing to inherit.
  const SP_FRAME_INFO& early = h.Rec(0);
  EXPECT_EQ(early.frameStatus, 0u);
  EXPECT_EQ(early.frameSubType, 1u);
  EXPECT_EQ(early.encodeType, 0u);
  EXPECT_EQ(early.width, 0u);
  EXPECT_EQ(early.frameRate, 0u);

  const SP_FRAME_INFO& k = h.Rec(1);
  EXPECT_EQ(k.frameStatus, 0u);
  EXPECT_EQ(k.frameType, 1u);
  EXPECT_EQ(k.frameSubType, 0u);
  EXPECT_EQ(k.encodeType, 1u);
  EXPECT_EQ(k.streamType, 3u);
  EXPECT_EQ(k.scanMode, 2u);
  EXPECT_EQ(k.width, 352u);
  EXPECT_EQ(k.height, 288u);
  EXPECT_EQ(k.frameRate, 25u);  // the layer has no fixed rate; no rule after its code applies
  EXPECT_EQ(k.frameLength, key.size());
  EXPECT_EQ(k.payloadLength, SampleKey().bytes.size());
  EXPECT_EQ(k.pPayload - k.pFrame, 8);
  EXPECT_EQ(k.frameSeq, 2u);
  // The group of VOPs says 00:00:00; the date fields stay 0.
  EXPECT_EQ(k.year, 0u);
  EXPECT_EQ(k.timeStamp, CalendarToSeconds(0, 0, 0, 0, 0, 0));
  EXPECT_EQ(h.FrameOffset(1), static_cast<s64>(delta.size()));

  const SP_FRAME_INFO& p = h.Rec(2);
  EXPECT_EQ(p.frameSubType, 1u);
  EXPECT_EQ(p.encodeType, 1u);
  EXPECT_EQ(p.scanMode, 2u);
  EXPECT_EQ(p.width, 352u);
  EXPECT_EQ(p.height, 288u);
  EXPECT_EQ(p.frameRate, 25u);
  EXPECT_EQ(p.frameSeq, 3u);
  // The last frame is delivered once the file's end bytes follow it.
  EXPECT_EQ(h.Rec(3).frameStatus, 0u);
  EXPECT_EQ(h.Rec(3).frameSeq, 4u);
}

TEST(ZrptStream, KeyFrameWithoutReadableLayerIs352x288) {
  Harness h;
  h.Feed(BuildZrptVideo(KeyWithoutLayer()));
  h.Finish();
  ASSERT_EQ(h.Count(), 1u);
  EXPECT_EQ(h.Rec(0).frameSubType, 0u);
  EXPECT_EQ(h.Rec(0).width, 352u);
  EXPECT_EQ(h.Rec(0).height, 288u);
}

// The user-data and group-of-VOP rules read inside the payload only, and a rate the
// layer fixed stands against later user data.
TEST(ZrptStream, HeaderCodesAfterTheLayerSetRateAndTime) {
  struct Case {
    const char* name;
    std::vector<u8> tail;  // after the key frame's sequence header
    u32 rate;
    u32 hour, minute, second;
  };
  const std::vector<u8> ud = {0x00, 0x00, 0x01, 0xB2};
  const Case cases[] = {
      {"user data rate", Join({ud, {1, 2, 3, 4, 5, 6, 30}}), 30, 0, 0, 0},
      {"user data above 100", Join({ud, {1, 2, 3, 4, 5, 6, 200}}), 25, 0, 0, 0},
      {"user data 255", Join({ud, {1, 2, 3, 4, 5, 6, 255}}), 1, 0, 0, 0},
      {"user data cut by the payload's end", Join({ud, {1, 2, 3, 4, 5, 6}}), 0, 0, 0, 0},
      {"layer rule 5 fixes the rate",
       Join({{0x00, 0x00, 0x01, 0x20, 0x00, 0xCA, 0, 0, 0, 0x50}, ud, {1, 2, 3, 4, 5, 6, 30}}), 10, 0, 0, 0},
      // b1 = 0x5A: hour 11, minute (2 << 3) | b2 >> 5; b2 = 0x28: minute 17, second (8 << 2) | b3 >> 6
      {"group of VOPs time code", {0x00, 0x00, 0x01, 0xB3, 0x5A, 0x28, 0x40}, 0, 11, 17, 33},
      {"a code inside skipped user data is not read", Join({ud, {0x00, 0x00, 0x01, 0xB3, 0x5A, 0x28, 0x40}}),
       64, 0, 0, 0},
      {"a code right behind user data is read",
       Join({ud, {1, 2, 3, 4, 5, 6, 30}, {0x00, 0x00, 0x01, 0xB3, 0x5A, 0x28, 0x40}}), 30, 11, 17, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.Feed(BuildZrptVideo(Join({{0x00, 0x00, 0x01, 0xB0, 0x01}, c.tail})));
    h.Finish();
    ASSERT_EQ(h.Count(), 1u);
    EXPECT_EQ(h.Rec(0).frameRate, c.rate);
    EXPECT_EQ(h.Rec(0).hour, c.hour);
    EXPECT_EQ(h.Rec(0).minute, c.minute);
    EXPECT_EQ(h.Rec(0).second, c.second);
  }
}

TEST(ZrptStream, AudioFrameFields) {
  struct Case {
    u8 codec, rateIndex;
    u32 sampleRate, bits;
  };
  const Case cases[] = {{7, 4, 16000, 8}, {30, 8, 44100, 8}, {14, 0, 8000, 16}, {22, 12, 8000, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "codec " << int(c.codec) << ", rate index " << int(c.rateIndex));
    Harness h;
    h.Feed(Join({BuildStartCodeAudio(c.codec, c.rateIndex, std::vector<u8>(100, 0x81)),
                 BuildStartCodeAudio(c.codec, c.rateIndex, std::vector<u8>(3, 0x82))}));
    h.Finish();
    ASSERT_EQ(h.Count(), 2u);
    const SP_FRAME_INFO& a = h.Rec(0);
    EXPECT_EQ(a.frameStatus, 0u);
    EXPECT_EQ(a.frameType, 2u);
    EXPECT_EQ(a.streamType, 6u);
    EXPECT_EQ(a.encodeType, c.codec);
    EXPECT_EQ(a.sampleRate, c.sampleRate);
    EXPECT_EQ(a.bitsPerSample, c.bits);
    EXPECT_EQ(a.channels, 1u);
    EXPECT_EQ(a.frameLength, 108u);
    EXPECT_EQ(a.payloadLength, 100u);
    EXPECT_EQ(a.frameSeq, 1u);
    EXPECT_EQ(h.Rec(1).frameSeq, 2u);
  }
}

// A length that cannot be right gives a status-2 record that ends at the next code
// the format knows; the frames after it come out intact.
TEST(ZrptStream, UntrustedLengthsEndAtTheNextCode) {
  const std::vector<u8> key = BuildZrptVideo(SampleKey().bytes);
  const std::vector<u8> audio = BuildStartCodeAudio(14, 0, std::vector<u8>(50, 0x81));
  struct Case {
    const char* name;
    std::vector<u8> bad;
    const std::vector<u8>* next;
  };
  const Case cases[] = {
      {"garbage after a frame", Join({BuildZrptVideo(KeyWithoutLayer()), CodeFreeFiller(300, 3)}), &key},
      {"length 16 too long", BuildZrptVideo(SampleDelta().bytes, ZrptDamage::kLongLength), &audio},
      // 0xFFFFFFF8 + 12 wraps to 4 in 32 bits.
      {"length that wraps", BuildZrptVideo(SampleDelta().bytes, ZrptDamage::kHugeLength), &key},
      {"length just past the buffer", BuildZrptVideo(SampleDelta().bytes, ZrptDamage::kNone, 512000 - 11),
       &audio},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{0}, size_t{7}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << chunk);
      Harness h;
      h.Feed(Join({c.bad, *c.next}), chunk);
      h.Finish();
      ASSERT_EQ(h.Count(), 2u);
      EXPECT_EQ(h.Rec(0).frameStatus, 2u);
      EXPECT_EQ(h.Rec(0).frameLength, c.bad.size());
      EXPECT_EQ(h.Rec(1).frameStatus, 0u);
      EXPECT_EQ(h.Rec(1).frameLength, c.next->size());
      EXPECT_EQ(h.FrameOffset(1), static_cast<s64>(c.bad.size()));
    }
  }
}

// A frame cut by the end of the file is never taken for a good one.
TEST(ZrptStream, CutLastFrameIsNotDelivered) {
  const std::vector<u8> key = BuildZrptVideo(SampleKey().bytes);
  const std::vector<u8> cut = BuildZrptVideo(SampleDelta().bytes, ZrptDamage::kCut);
  Harness h;
  h.Feed(Join({key, cut}), 64);
  h.Finish();
  ASSERT_EQ(h.Count(), 1u);
  EXPECT_EQ(h.Rec(0).frameStatus, 0u);  // the cut frame's code follows it
  EXPECT_EQ(h.Rec(0).frameLength, key.size());
}

// A recording with every kind of frame and the damage the parser must survive, in
// every chunking, against one golden dump.
std::vector<u8> SmallMixedZrpt() {
  ZrptStreamOptions o;
  o.audio.frameBytes = 60;
  o.audio.codec = 7;
  ZrptStreamBuilder b(o);
  b.AppendVideo(7);
  b.AppendGarbage(40);
  b.DamageNextVideo(ZrptDamage::kHugeLength);
  b.AppendVideo(2);
  b.DamageNextVideo(ZrptDamage::kLongLength);
  b.AppendVideo(2);
  b.AppendBytes(BuildZrptVideo(KeyWithoutLayer()));
  b.AppendVideo(1);
  return b.Take();
}

TEST(ZrptStream, SmallMixedRecordingGivesTheGoldenDumpInEveryChunking) {
  const ChunkingResult r = RunEveryChunking([] { return new CZRPTStream; }, SmallMixedZrpt());
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_MATCHES_GOLDEN(r.dump, "zrpt_mixed_stream.dump");
}

}  // namespace
}  // namespace jqtest
