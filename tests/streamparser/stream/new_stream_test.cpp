// CNewStream: key frames with size, rate, scan and date from their headers, P
// frames that inherit them, audio and data frames, and the lengths that cannot
// be trusted.
#include "streamparser/stream/new_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streamparser/core/calendar.h"
#include "streamparser/core/sp_api.h"
#include "tests/streamparser/stream/start_code_harness.h"
#include "tests/support/golden_file.h"
#include "tests/support/new_writer.h"
#include "tests/support/stream_harness.h"

namespace jqtest {
namespace {

using Harness = StartCodeHarness<CNewStream>;

// Takes calendar values as people write them; std::tm counts years from 1900 and months from 0, so
// July 2017 is stored as 117 and 6.
std::tm Date(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The default key frame has scan 0 at 352x288, which the parser reports as scanMode 2. Tests
// change single fields of the returned spec before building the bytes.
NewKeySpec Key(u32 width = 352, u32 height = 288, u8 scan = 0) {
  NewKeySpec k;
  k.variant = 0x31;  // only the low 4 bits are the variant
  k.frameRate = 25;
  k.scan = scan;
  k.width = width;
  k.height = height;
  k.date = DevicePackDate(Date(2017, 7, 3, 11, 10, 37));
  k.payload = CodeFreeFiller(200, 1);
  return k;
}

// A P frame with an 8-byte header, which carries no size, rate or date of its own. The filler has
// no start code, so the next code found is the one of the following frame.
std::vector<u8> Delta(size_t n = 60) { return BuildNewDeltaFrame(kNewCodeDelta4, CodeFreeFiller(n, 2)); }

TEST(NewStream, KeyFrameFieldsAndPFramesThatInheritThem) {
  const std::vector<u8> key = BuildNewKeyFrame(Key());
  Harness h;
  // The leading P frame shows the state before any key frame; the two after the key frame show
  // what is inherited.
  h.Feed(Join({Delta(), key, Delta(), Delta(30)}));
  h.Finish();
  ASSERT_EQ(h.Count(), 4u);

  // A P frame before any key frame has zero size, rate, codec and date.
  const SP_FRAME_INFO& early = h.Rec(0);
  EXPECT_EQ(early.frameStatus, 0u);
  EXPECT_EQ(early.frameSubType, 1u);
  EXPECT_EQ(early.width, 0u);
  EXPECT_EQ(early.frameRate, 0u);
  // Zero although the frame's own code is kNewCodeDelta4: the codec of a P frame is taken from the
  // last key frame, not from its code.
  EXPECT_EQ(early.encodeType, 0u);
  EXPECT_EQ(early.year, 0u);

  const SP_FRAME_INFO& k = h.Rec(1);
  EXPECT_EQ(k.frameStatus, 0u);
  EXPECT_EQ(k.frameType, 1u);
  EXPECT_EQ(k.frameSubType, 0u);
  EXPECT_EQ(k.streamType, 4u);
  EXPECT_EQ(k.encodeType, 4u);
  // The spec's variant is 0x31, of which 0x31 & 15 = 1 remains.
  EXPECT_EQ(k.codecVariant, 1u);
  EXPECT_EQ(k.frameRate, 25u);
  EXPECT_EQ(k.width, 352u);
  EXPECT_EQ(k.height, 288u);
  // The header's scan is 0, but 352x288 is not one of the sizes that keep it, so it becomes 2.
  EXPECT_EQ(k.scanMode, 2u);
  EXPECT_EQ(k.frameLength, key.size());
  EXPECT_EQ(k.payloadLength, 200u);
  EXPECT_EQ(k.pPayload - k.pFrame, 16);
  // Key and P frames share one count, so the early P frame has already taken number 1.
  EXPECT_EQ(k.frameSeq, 2u);
  EXPECT_EQ(k.year, 2017u);
  EXPECT_EQ(k.month, 7u);
  EXPECT_EQ(k.day, 3u);
  EXPECT_EQ(k.hour, 11u);
  EXPECT_EQ(k.minute, 10u);
  EXPECT_EQ(k.second, 37u);
  EXPECT_EQ(k.timeStamp, CalendarToSeconds(2017, 7, 3, 11, 10, 37));

  const SP_FRAME_INFO& p = h.Rec(2);
  EXPECT_EQ(p.frameSubType, 1u);
  EXPECT_EQ(p.encodeType, 4u);
  EXPECT_EQ(p.codecVariant, 1u);
  EXPECT_EQ(p.width, 352u);
  EXPECT_EQ(p.frameRate, 25u);
  EXPECT_EQ(p.scanMode, 2u);
  EXPECT_EQ(p.year, 2017u);
  EXPECT_EQ(p.second, 37u);
  EXPECT_EQ(p.pPayload - p.pFrame, 8);
  EXPECT_EQ(p.frameSeq, 3u);
  // The last frame comes with the file's end bytes.
  EXPECT_EQ(h.Rec(3).frameStatus, 0u);
  EXPECT_EQ(h.Rec(3).payloadLength, 30u);
}

// Scan 0 stays 0 for widths 704 and 352 with heights 576 and 480, and becomes 2 for the other
// sizes here; a scan that is not 0 is kept. Codec 4 with variant 2 gives 1 even at 704x576, a size
// that would otherwise keep 0. The years 2020 and 2021 come out 16 lower.
TEST(NewStream, ScanModeCodecAndYearRules) {
  struct Case {
    const char* name;
    u32 code;
    u8 variant, scan;
    u32 width, height;
    int year;
    u32 wantScan, wantEncode, wantYear;
  };
  const Case cases[] = {
      {"704x576 scan 0 stays", kNewCodeKey4, 0, 0, 704, 576, 2017, 0, 4, 2017},
      {"704x480 scan 0 stays", kNewCodeKey4, 0, 0, 704, 480, 2017, 0, 4, 2017},
      {"352x576 scan 0 stays", kNewCodeKey4, 0, 0, 352, 576, 2017, 0, 4, 2017},
      {"352x480 scan 0 stays", kNewCodeKey4, 0, 0, 352, 480, 2017, 0, 4, 2017},
      {"720x576 scan 0 becomes 2", kNewCodeKey4, 0, 0, 720, 576, 2017, 2, 4, 2017},
      {"scan bits kept", kNewCodeKey4, 0, 5, 720, 576, 2017, 5, 4, 2017},
      {"codec 4 variant 2 is interlaced", kNewCodeKey4, 2, 0, 704, 576, 2017, 1, 4, 2017},
      {"codec 1 variant 2 keeps its scan", kNewCodeKey1, 2, 0, 704, 576, 2017, 0, 1, 2017},
      {"2019 stays", kNewCodeKey1, 0, 0, 352, 288, 2019, 2, 1, 2019},
      {"2020 becomes 2004", kNewCodeKey1, 0, 0, 352, 288, 2020, 2, 1, 2004},
      {"2021 becomes 2005", kNewCodeKey4, 0, 0, 352, 288, 2021, 2, 4, 2005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewKeySpec k = Key(c.width, c.height, c.scan);
    k.code = c.code;
    k.variant = c.variant;
    k.date = DevicePackDate(Date(c.year, 1, 2, 3, 4, 5));
    Harness h;
    h.Feed(BuildNewKeyFrame(k));
    h.Finish();
    ASSERT_EQ(h.Count(), 1u);
    EXPECT_EQ(h.Rec(0).scanMode, c.wantScan);
    EXPECT_EQ(h.Rec(0).encodeType, c.wantEncode);
    EXPECT_EQ(h.Rec(0).year, c.wantYear);
    // The time stamp must be worked out from the adjusted year: a date packed as 2020 gives the
    // seconds of 2004.
    EXPECT_EQ(h.Rec(0).timeStamp, CalendarToSeconds(c.wantYear, 1, 2, 3, 4, 5));
  }
}

TEST(NewStream, DataFrameRunsToTheNextCode) {
  struct Case {
    u8 kind;
    // Expected distance from the frame's start to its payload. Kinds 3, 8 and 0 have 0, so their
    // payload is the whole frame.
    u32 header;
  };
  const Case cases[] = {{1, 12}, {2, 12}, {3, 0}, {4, 17}, {5, 16}, {6, 17}, {7, 12}, {8, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind));
    const std::vector<u8> data = BuildNewDataFrame(c.kind, CodeFreeFiller(40, 5));
    Harness h;
    // Data frames are cut at the next code, so the key frame ends the first one. Blocks of 7 bytes
    // also split headers of 12 to 17 bytes over several Parse calls.
    h.Feed(Join({data, BuildNewKeyFrame(Key()), data}), 7);
    h.Finish();
    ASSERT_EQ(h.Count(), 3u);
    const SP_FRAME_INFO& d = h.Rec(0);
    EXPECT_EQ(d.frameStatus, 0u);
    EXPECT_EQ(d.frameType, 3u);
    EXPECT_EQ(d.streamType, 4u);
    EXPECT_EQ(d.frameLength, data.size());
    EXPECT_EQ(d.payloadLength, data.size() - c.header);
    EXPECT_EQ(d.pPayload - d.pFrame, static_cast<std::ptrdiff_t>(c.header));
    EXPECT_EQ(d.frameSeq, 1u);
    EXPECT_EQ(h.Rec(1).frameStatus, 0u);
    // The last one ends at the file's end bytes.
    EXPECT_EQ(h.Rec(2).frameLength, data.size());
    // Data frames have their own count: the key frame between them does not make this one number
    // 3.
    EXPECT_EQ(h.Rec(2).frameSeq, 2u);
  }
}

// A next code inside the data frame's own header leaves no payload: status 2, never
// a negative payload length.
TEST(NewStream, DataFrameWhoseNextCodeLiesInItsHeaderIsUntrusted) {
  const std::vector<u8> data = BuildNewDataFrame(4, {}, 9);  // kind 4 says 17 header bytes
  const std::vector<u8> key = BuildNewKeyFrame(Key());
  Harness h;
  h.Feed(Join({data, key}));
  h.Finish();
  ASSERT_EQ(h.Count(), 2u);
  EXPECT_EQ(h.Rec(0).frameStatus, 2u);
  EXPECT_EQ(h.Rec(0).frameLength, data.size());
  // The lengths are unsigned, so taking 17 header bytes from a shorter frame would wrap to a huge
  // value; the comparison catches that.
  EXPECT_LE(h.Rec(0).payloadLength, h.Rec(0).frameLength);
  EXPECT_EQ(h.Rec(1).frameStatus, 0u);
  EXPECT_EQ(h.Rec(1).frameSubType, 0u);
}

TEST(NewStream, AudioFrameIsOfStreamType4) {
  Harness h;
  // The P frame is there to supply the code after the audio frame. Without Finish it stays
  // undelivered itself, hence one record.
  h.Feed(Join({BuildStartCodeAudio(7, 3, std::vector<u8>(80, 0x90)), Delta()}));
  ASSERT_EQ(h.Count(), 1u);
  EXPECT_EQ(h.Rec(0).frameType, 2u);
  EXPECT_EQ(h.Rec(0).streamType, 4u);
  EXPECT_EQ(h.Rec(0).sampleRate, 11025u);
  EXPECT_EQ(h.Rec(0).bitsPerSample, 8u);
  EXPECT_EQ(h.Rec(0).channels, 1u);
  EXPECT_EQ(h.Rec(0).encodeType, 7u);
}

// A length that cannot be right gives a status-2 record that ends at the next code;
// the frames after it come out intact. The whole frame and the next code are compared
// with the buffer, so a length just below the buffer's size is not waited for forever.
TEST(NewStream, UntrustedLengthsEndAtTheNextCode) {
  NewKeySpec huge = Key();
  // The 20 bytes added are the 16-byte key header and the 4-byte next code. A 32-bit sum of 4
  // would look as if the frame were already complete.
  huge.damage = NewDamage::kHugeLength;  // 0xFFFFFFF0 + 20 wraps to 4 in 32 bits
  NewKeySpec nearCapacity = Key();
  const std::vector<u8> nearBytes = [&] {
    std::vector<u8> f = BuildNewKeyFrame(nearCapacity);
    const u32 length = 512000 - 10;  // below the buffer's size, but not with header and next code
    // The length is little-endian at offset 12 of a key frame and at offset 4 of a P frame.
    for (int i = 0; i < 4; ++i) f[12 + i] = static_cast<u8>(length >> (8 * i));
    return f;
  }();
  std::vector<u8> deltaNear = Delta();
  // 511992 plus the 8-byte header is exactly 512000, so only the 4 bytes of the next code take
  // this one over the buffer's size.
  for (int i = 0; i < 4; ++i) deltaNear[4 + i] = static_cast<u8>((512000u - 8) >> (8 * i));
  struct Case {
    const char* name;
    std::vector<u8> bad;
  };
  // The P length that is 16 too long points past the next frame's 16-byte header into its
  // code-free payload, so no code is found there. In the garbage case the length is right, but
  // garbage stands where the next code should be.
  const Case cases[] = {
      {"key length that wraps", BuildNewKeyFrame(huge)},
      {"key length near the buffer", nearBytes},
      {"P length near the buffer", deltaNear},
      {"P length 16 too long",
       BuildNewDeltaFrame(kNewCodeDelta1, CodeFreeFiller(60, 2), NewDamage::kLongLength)},
      {"garbage after a P frame", Join({Delta(), CodeFreeFiller(100, 9)})},
  };
  const std::vector<u8> next = BuildNewKeyFrame(Key());
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{0}, size_t{7}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << chunk);
      Harness h;
      h.Feed(Join({c.bad, next}), chunk);
      h.Finish();
      ASSERT_EQ(h.Count(), 2u);
      EXPECT_EQ(h.Rec(0).frameStatus, 2u);
      // The untrusted record covers everything up to the next code, so in the last case the 100
      // garbage bytes count as part of it.
      EXPECT_EQ(h.Rec(0).frameLength, c.bad.size());
      EXPECT_EQ(h.Rec(1).frameStatus, 0u);
      EXPECT_EQ(h.FrameOffset(1), static_cast<s64>(c.bad.size()));
    }
  }
}

// A stream handle that jumps (SP_ClearBuffer) forgets the key frame it read before:
// P frames of another place are not given its date.
TEST(NewStream, ClearedStreamHandleForgetsTheKeyFrame) {
  const std::vector<u8> head = Join({BuildNewKeyFrame(Key()), Delta(), Delta()});
  const std::vector<u8> tail = Join({Delta(), Delta(), Delta()});
  const s32 handle = SP_CreateStream(0);
  ASSERT_NE(handle, 0);
  ASSERT_EQ(SP_InputData(handle, head.data(), static_cast<u32>(head.size())), SP_OK);
  SP_FRAME_INFO rec{};
  std::vector<SP_FRAME_INFO> first;
  while (SP_GetOneFrame(handle, &rec) == SP_OK) first.push_back(rec);
  // Three frames went in, but the last one still waits for the code after it. SP_ClearBuffer then
  // drops it, so it must not turn up among the records of the tail.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].year, 2017u);
  ASSERT_EQ(SP_ClearBuffer(handle), SP_OK);
  ASSERT_EQ(SP_InputData(handle, tail.data(), static_cast<u32>(tail.size())), SP_OK);
  std::vector<SP_FRAME_INFO> second;
  while (SP_GetOneFrame(handle, &rec) == SP_OK) second.push_back(rec);
  // Again the last P frame waits for a next code, and no end bytes are fed here.
  ASSERT_EQ(second.size(), 2u);
  for (const SP_FRAME_INFO& f : second) {
    EXPECT_EQ(f.frameSubType, 1u);
    // Zeros as for a P frame before any key frame; 2017 here would mean that the key frame
    // outlived the clear.
    EXPECT_EQ(f.year, 0u);
    EXPECT_EQ(f.width, 0u);
  }
  EXPECT_EQ(SP_Close(handle), SP_OK);
}

// Mixes sound frames with garbage, two kinds of wrong length and a data frame of kind 6 shorter
// than its 17-byte header. Each damaged part is followed by more video, whose codes let the parser
// find its place again. The start date lies two seconds before a new year, in the years that come
// out 16 lower.
std::vector<u8> SmallMixedNew() {
  NewStreamOptions o;
  o.codec = 1;
  o.audio.frameBytes = 50;
  o.dataEvery = 3;
  o.start = Date(2021, 12, 31, 23, 59, 58);
  NewStreamBuilder b(o);
  b.AppendVideo(7);
  b.AppendGarbage(30);
  b.DamageNextVideo(NewDamage::kHugeLength);
  b.AppendVideo(2);
  b.DamageNextVideo(NewDamage::kLongLength);
  b.AppendVideo(2);
  b.AppendBytes(BuildNewDataFrame(6, {}, 6));
  b.AppendVideo(1);
  return b.Take();
}

TEST(NewStream, SmallMixedRecordingGivesTheGoldenDumpInEveryChunking) {
  // A function that makes parsers is passed, not one parser: the last key frame and the frame
  // counts live in the parser, so a run with another chunking has to begin with a new one.
  const ChunkingResult r = RunEveryChunking([] { return new CNewStream; }, SmallMixedNew());
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_MATCHES_GOLDEN(r.dump, "new_mixed_stream.dump");
}

}  // namespace
}  // namespace jqtest
