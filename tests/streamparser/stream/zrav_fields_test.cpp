// How a ZRAV header and its extension blocks map onto the record.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/streamparser/stream/zrav_harness.h"

namespace jqtest {
namespace {

// Parses one frame fed as a single block and returns its only record.
SP_FRAME_INFO ParseOne(const ZravFrameSpec& frame) {
  ZravHarness h;
  h.Feed(BuildZravFrame(frame));
  EXPECT_EQ(h.Count(), 1u);
  // Without a record this returns an all-zero one, so the caller's checks fail instead of reading
  // a missing entry. The harness and the frame's bytes are gone by then: callers use the record's
  // values and the distance between its pointers, and don't read the bytes behind them.
  return h.Count() > 0 ? h.Rec(0) : SP_FRAME_INFO{};
}

// The 16 payload bytes are part of what the tests expect: they give the payloadLength of 16 and
// the 48-byte frame below. A test that needs other data replaces the payload after this call.
ZravFrameSpec Frame(u8 kind, u8 subKind = 0) {
  ZravFrameSpec s;
  s.kind = kind;
  s.subKind = subKind;
  s.payload.assign(16, 0x11);
  return s;
}

TEST(ZravFields, SmallestUsualFrame) {
  ZravFrameSpec s = Frame(kZravKindAudio);
  s.sequence = 0x01020304;
  s.dateTime = 0x45C6B2A5;
  s.timeStamp = 0xBEEF;
  ZravHarness h;
  const std::vector<u8> bytes = BuildZravFrame(s);
  // 24 header bytes, 16 of payload and 8 of trailer, with no extension blocks between header and
  // payload. The payload therefore starts at 24, in the record as well as in the sink's offsets.
  ASSERT_EQ(bytes.size(), 48u);
  h.Feed(bytes);
  ASSERT_EQ(h.Count(), 1u);
  const SP_FRAME_INFO& r = h.Rec(0);
  EXPECT_EQ(r.frameStatus, 0u);
  EXPECT_EQ(r.frameLength, 48u);
  EXPECT_EQ(r.payloadLength, 16u);
  EXPECT_EQ(r.pPayload - r.pFrame, 24);
  EXPECT_EQ(r.streamType, 8u);
  EXPECT_EQ(r.frameSeq, 0x01020304u);
  EXPECT_EQ(r.timeStamp, 0xBEEFu);
  // 0x45C6B2A5: year bits 17, month 7, day 3, hour 11, minute 10, second 37.
  EXPECT_EQ(r.year, 2017u);
  // From the top bit down the fields take 6, 4, 5, 5, 6 and 6 bits, with the year counted from
  // 2000.
  EXPECT_EQ(r.month, 7u);
  EXPECT_EQ(r.day, 3u);
  EXPECT_EQ(r.hour, 11u);
  EXPECT_EQ(r.minute, 10u);
  EXPECT_EQ(r.second, 37u);
  EXPECT_EQ(r.millisecond, 0u);
  EXPECT_EQ(h.sink.offsets[0].frame, 0);
  EXPECT_EQ(h.sink.offsets[0].payload, 24);
  // The writer's packing must be the inverse of the parser's unpacking: 17<<26 | 7<<22 | 3<<17 |
  // 11<<12 | 10<<6 | 37 gives the same value.
  EXPECT_EQ(ZravPackDate(2017, 7, 3, 11, 10, 37), 0x45C6B2A5u);
}

TEST(ZravFields, KindAndSubKindTable) {
  struct Case {
    u8 kind, subKind;
    u32 type, subType;
  };
  // Kind alone decides the type, and a kind outside the known ones gives type 0. 0xF0 drops its
  // subKind (9 becomes 0). 0xF1 translates it through a table in which 9 and 12 share result 12,
  // and 14 and 200 fall back to 0. 0x55 passes it through, except that 0 becomes 256.
  const Case cases[] = {
      {0xFD, 0, 1, 0},   {0xFC, 0, 1, 1},   {0xFE, 0, 1, 2},   {0xFB, 0, 1, 8},     {0xF0, 9, 2, 0},
      {0xF1, 0, 3, 15},  {0xF1, 1, 3, 0},   {0xF1, 5, 3, 7},   {0xF1, 8, 3, 13},    {0xF1, 9, 3, 12},
      {0xF1, 10, 3, 10}, {0xF1, 11, 3, 9},  {0xF1, 12, 3, 12}, {0xF1, 13, 3, 14},   {0xF1, 14, 3, 0},
      {0xF1, 200, 3, 0}, {0x55, 0, 3, 256}, {0x55, 9, 3, 9},   {0x55, 255, 3, 255}, {0x00, 0, 0, 0},
      {0xFF, 3, 0, 0},   {0xF2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // ParseOne builds a new harness for each case, so no key frame description or sequence number
    // carries over from the case before.
    const SP_FRAME_INFO r = ParseOne(Frame(c.kind, c.subKind));
    EXPECT_EQ(r.frameType, c.type) << "kind " << int{c.kind} << " subKind " << int{c.subKind};
    EXPECT_EQ(r.frameSubType, c.subType) << "kind " << int{c.kind} << " subKind " << int{c.subKind};
    EXPECT_EQ(r.frameStatus, 0u);
  }
}

TEST(ZravFields, VideoCodecByteTable) {
  struct Case {
    u8 codec;
    u32 encodeType, variant;
  };
  // The codec byte sets encodeType and codecVariant together: 5, for example, gives 3 and 5. The
  // unlisted values 0, 3 and 255 share the fallback pair 12 and 15.
  const Case cases[] = {{1, 1, 0}, {2, 2, 2}, {5, 3, 5}, {8, 4, 1}, {0, 12, 15}, {3, 12, 15}, {255, 12, 15}};
  for (const Case& c : cases) {
    ZravFrameSpec s = Frame(kZravKindI);
    s.exts = {ZravExtVideo81(c.codec, 30)};
    const SP_FRAME_INFO r = ParseOne(s);
    EXPECT_EQ(r.encodeType, c.encodeType) << int{c.codec};
    EXPECT_EQ(r.codecVariant, c.variant) << int{c.codec};
    EXPECT_EQ(r.frameRate, 30u);
  }
  // Codec byte 11 leaves the variant that an earlier block set.
  ZravFrameSpec s = Frame(kZravKindI);
  // Blocks apply in order. The first sets encodeType 4, variant 1 and rate 25; the second
  // overwrites the type with 11 and the rate with 12.
  s.exts = {ZravExtVideo81(8, 25), ZravExtVideo81(11, 12)};
  const SP_FRAME_INFO r = ParseOne(s);
  EXPECT_EQ(r.encodeType, 11u);
  EXPECT_EQ(r.codecVariant, 1u);
  EXPECT_EQ(r.frameRate, 12u);
}

TEST(ZravFields, ScanModeAndPictureSize) {
  struct Case {
    u8 scanByte;
    u8 codec;  // 0: no 0x81 block
    u32 scanMode;
  };
  // Codecs 1 and 2 force scanMode 2 whatever the blocks say.
  const Case cases[] = {{0, 0, 2}, {1, 0, 1}, {2, 0, 0}, {3, 0, 2}, {200, 0, 2},
                        {1, 8, 1}, {2, 5, 0}, {1, 1, 2}, {2, 2, 2}};
  // Without a forcing codec, scan bytes 0, 1 and 2 give modes 2, 1 and 0, and larger bytes fall
  // back to 2.
  for (const Case& c : cases) {
    // Both size blocks must read the scan byte alike. Their picture sizes differ, so a value taken
    // from the wrong kind of block shows.
    for (bool block82 : {false, true}) {
      ZravFrameSpec s = Frame(kZravKindI);
      s.exts = {block82 ? ZravExtSize82(c.scanByte, 1920, 1080) : ZravExtSize80(c.scanByte, 704, 576)};
      if (c.codec != 0) s.exts.push_back(ZravExtVideo81(c.codec, 25));
      const SP_FRAME_INFO r = ParseOne(s);
      EXPECT_EQ(r.scanMode, c.scanMode)
          << "scan " << int{c.scanByte} << " codec " << int{c.codec} << " 82 " << block82;
      EXPECT_EQ(r.width, block82 ? 1920u : 704u);
      EXPECT_EQ(r.height, block82 ? 1080u : 576u);
    }
  }
}

TEST(ZravFields, AudioBlock) {
  struct Case {
    u8 channels, codec, rateIndex;
    u32 encodeType, bits, rate;
  };
  // Codec 10 is reported as 22; the other codecs here keep their number. Codecs 7 and 30 have 8
  // bits per sample, the rest 16. Rate indexes 1 and 3 to 9 have their own rates, while 0, 2 and
  // the values from 10 up give 8000.
  const Case cases[] = {
      {1, 7, 0, 7, 8, 8000},      {1, 7, 12, 7, 8, 8000},    {2, 30, 1, 30, 8, 4000},
      {1, 10, 2, 22, 16, 8000},   {1, 14, 3, 14, 16, 11025}, {1, 14, 4, 14, 16, 16000},
      {1, 14, 5, 14, 16, 20000},  {1, 14, 6, 14, 16, 22050}, {1, 14, 7, 14, 16, 32000},
      {2, 14, 8, 14, 16, 44100},  {2, 14, 9, 14, 16, 48000}, {1, 14, 10, 14, 16, 8000},
      {1, 14, 255, 14, 16, 8000}, {1, 22, 0, 22, 16, 8000},
  };
  for (const Case& c : cases) {
    ZravFrameSpec s = Frame(kZravKindAudio);
    s.exts = {ZravExtAudio83(c.channels, c.codec, c.rateIndex)};
    const SP_FRAME_INFO r = ParseOne(s);
    EXPECT_EQ(r.frameType, 2u);
    EXPECT_EQ(r.channels, c.channels);
    EXPECT_EQ(r.encodeType, c.encodeType) << int{c.codec};
    EXPECT_EQ(r.bitsPerSample, c.bits) << int{c.codec};
    EXPECT_EQ(r.sampleRate, c.rate) << int{c.rateIndex};
  }
}

TEST(ZravFields, OtherExtensionBlocks) {
  ZravFrameSpec s = Frame(kZravKindData, 8);
  s.exts = {ZravExt84(9, 9, 9),    ZravExt85(1, 2, 3),    ZravExt92(0x1234, 0xABCD), ZravExt93(5, 6, 7, 8),
            ZravExt94(0x21, 0x22), ZravExt95(2, 0x10000), ZravExt96(0x31, 0x32)};
  const SP_FRAME_INFO r = ParseOne(s);
  EXPECT_EQ(r.frameStatus, 0u);
  EXPECT_EQ(r.ext85Bytes[0], 1);
  EXPECT_EQ(r.ext85Bytes[1], 2);
  EXPECT_EQ(r.ext85Bytes[2], 3);
  // The block carries three bytes, so the fourth entry stays zero.
  EXPECT_EQ(r.ext85Bytes[3], 0);
  EXPECT_EQ(r.ext92Value1, 0x1234);
  EXPECT_EQ(r.ext92Value2, 0xABCD);
  EXPECT_EQ(r.ext93Present, 1u);
  EXPECT_EQ(r.ext93Bytes[0], 5u);
  EXPECT_EQ(r.ext93Bytes[3], 8u);
  EXPECT_EQ(r.ext94Bytes[0], 0x21);
  EXPECT_EQ(r.ext94Bytes[1], 0x22);
  EXPECT_EQ(r.streamType, 13u);
  EXPECT_EQ(r.extMode, 3u);
  // This is the value stored in the 0x95 block, not the length of the extension area. It needs
  // more than 16 bits, and without a 0x89 block it is independent of the 16-byte payload.
  EXPECT_EQ(r.extLength, 0x10000u);
  EXPECT_EQ(r.ext96Bytes[0], 0x31);
  EXPECT_EQ(r.ext96Bytes[1], 0x32);
  EXPECT_EQ(r.payloadLength, 16u);
  // Four blocks of 4 bytes and three of 8 make an area of 40 bytes, which puts the payload at 64.
  EXPECT_EQ(r.pPayload - r.pFrame, static_cast<std::ptrdiff_t>(24 + 4 * 4 + 8 * 3));
}

TEST(ZravFields, ExtModeAndBlock89) {
  // extMode = mode byte + 1 while that is 0..3; 0x89 makes extLength the payload length.
  const std::pair<u8, u32> modes[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {255, 0}};
  for (const auto& [modeByte, extMode] : modes) {
    ZravFrameSpec s = Frame(kZravKindData, 1);
    // The order matters: 0x95 first stores 77, then 0x89 replaces it with the payload's 16 bytes.
    s.exts = {ZravExt95(modeByte, 77), ZravExt89(modeByte)};
    const SP_FRAME_INFO r = ParseOne(s);
    EXPECT_EQ(r.extMode, extMode) << int{modeByte};
    EXPECT_EQ(r.extLength, 16u);
  }
}

// Unknown bytes are skipped one by one; a block that starts in the extension area is
// read whole, also where it runs on past extLength into the payload or the trailer. The
// payload still starts right after the area.
TEST(ZravFields, ExtensionWalk) {
  struct Case {
    const char* name;
    std::vector<ZravExt> exts;
    // Overrides the area length in the header while the blocks themselves are still written in
    // full; nullopt leaves the length to the builder.
    std::optional<u8> extLength;
    size_t payloadBytes;  // of 0x11
    u32 width, height, scanMode, encodeType;
    u32 payloadLength;
  };
  // In the first case the area is 2 + 4 + 5 = 11 bytes. The 0x82 block takes its width from 80 11,
  // low byte first, hence 0x1180. In the second the area ends after 6 of 8 block bytes, so the 2
  // left over count as payload: 18. In the third "zr" reads as 0x727A and "av" as 0x7661.
  const Case cases[] = {
      // 0x82 needs 8 bytes, 5 are left in the area: its size comes from the payload (11 11).
      {"block cut by the area",
       {{0x00, {}}, {0x7F, {}}, ZravExtVideo81(8, 25), {0x82, {1, 0, 0, 0x80}}},
       std::nullopt,
       16,
       0x1180,
       0x1111,
       1,
       4,
       16},
      // extLength 6 ends the area inside the 0x80 block, whose fields still count.
      {"extLength shorter than the blocks",
       {ZravExtVideo81(8, 25), ZravExtSize80(1, 64, 64)},
       6,
       16,
       64,
       64,
       1,
       4,
       18},
      // No payload: the block's bytes 4-7 are the trailer's "zrav".
      {"block reaching into the trailer", {{0x82, {2, 0, 0}}}, std::nullopt, 0, 0x727A, 0x7661, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ZravFrameSpec s = Frame(kZravKindI);
    s.exts = c.exts;
    s.extLength = c.extLength;
    s.payload.assign(c.payloadBytes, 0x11);
    const std::vector<u8> bytes = BuildZravFrame(s);
    ZravHarness h;
    h.Feed(bytes);
    ASSERT_EQ(h.Count(), 1u) << c.name;
    const SP_FRAME_INFO& r = h.Rec(0);
    EXPECT_EQ(r.frameStatus, 0u) << c.name;
    EXPECT_EQ(r.width, c.width) << c.name;
    EXPECT_EQ(r.height, c.height) << c.name;
    EXPECT_EQ(r.scanMode, c.scanMode) << c.name;
    EXPECT_EQ(r.encodeType, c.encodeType) << c.name;
    EXPECT_EQ(r.payloadLength, c.payloadLength) << c.name;
    // Byte 22 of the header holds the area length, computed or overridden. The payload starts at
    // 35, 30 and 28 in the three cases, however far the last block was read.
    EXPECT_EQ(static_cast<size_t>(r.pPayload - r.pFrame), 24u + bytes[22]) << c.name;
  }
}

TEST(ZravFields, KeyFrameInheritance) {
  ZravFrameSpec p = Frame(kZravKindP);
  p.exts = {ZravExtVideo81(8, 30), ZravExtSize80(1, 64, 64)};
  ZravFrameSpec i = Frame(kZravKindI);
  i.exts = {ZravExtVideo81(2, 25), ZravExtSize80(1, 352, 288)};
  ZravFrameSpec bare = Frame(kZravKindP);
  ZravFrameSpec b = Frame(kZravKindB);
  ZravFrameSpec fb = Frame(kZravKindFB);
  fb.exts = {ZravExtVideo81(8, 30)};
  for (ZravFrameSpec* f : {&p, &i, &bare, &b, &fb}) f->sequence = 0;  // no sequence notices

  ZravHarness h;
  h.Feed(Cat(
      {BuildZravFrame(p), BuildZravFrame(i), BuildZravFrame(bare), BuildZravFrame(b), BuildZravFrame(fb)}));
  ASSERT_EQ(h.Count(), 5u);
  // A P frame before any I frame takes the zero description, whatever its own blocks say.
  EXPECT_EQ(h.Rec(0).encodeType, 0u);
  EXPECT_EQ(h.Rec(0).width, 0u);
  EXPECT_EQ(h.Rec(0).frameRate, 0u);
  EXPECT_EQ(h.Rec(0).scanMode, 0u);
  for (size_t k : {1, 2, 3}) {
    const SP_FRAME_INFO& r = h.Rec(k);
    EXPECT_EQ(r.encodeType, 2u) << k;
    EXPECT_EQ(r.codecVariant, 2u) << k;
    EXPECT_EQ(r.width, 352u) << k;
    EXPECT_EQ(r.height, 288u) << k;
    EXPECT_EQ(r.frameRate, 25u) << k;
    // Scan byte 1 alone would give 1. Codec 2 forces 2 even though its block comes before the size
    // block here.
    EXPECT_EQ(r.scanMode, 2u) << k;
  }
  // Sub-type 8 keeps its own description.
  EXPECT_EQ(h.Rec(4).encodeType, 4u);
  EXPECT_EQ(h.Rec(4).frameRate, 30u);
  EXPECT_EQ(h.Rec(4).width, 0u);
}

// A key frame that failed its checks describes nothing: the P frame after it keeps the
// codec and size of the last key frame that passed them.
TEST(ZravFields, BrokenKeyFrameIsNotInherited) {
  struct Case {
    ZravDamage damage;
    u32 status;  // of the broken key frame
  };
  const Case cases[] = {{ZravDamage::kTrailerMagic, 2},
                        {ZravDamage::kHeaderChecksum, 3},
                        {ZravDamage::kTrailerLength, 11},
                        {ZravDamage::kPayloadChecksum, 4}};
  for (const Case& c : cases) {
    ZravFrameSpec good = Frame(kZravKindI);
    good.exts = {ZravExtVideo81(2, 25), ZravExtSize80(0, 352, 288)};
    ZravFrameSpec broken = Frame(kZravKindI);
    // The sequence runs 0, 1, 2, so a gap can't add a notice to the three expected records.
    broken.sequence = 1;
    // Codec, rate and size all differ from the good frame's, so a field inherited from this one
    // would show in the P frame.
    broken.exts = {ZravExtVideo81(5, 12), ZravExtSize80(0, 128, 128)};
    // Gives the kPayloadChecksum case a stored checksum to spoil.
    broken.payloadChecksum = kZravSumCrc32;
    broken.damage = c.damage;
    ZravFrameSpec p = Frame(kZravKindP);
    p.sequence = 2;

    ZravHarness h;
    h.Feed(Cat({BuildZravFrame(good), BuildZravFrame(broken), BuildZravFrame(p)}));
    ASSERT_EQ(h.Count(), 3u) << c.status;
    EXPECT_EQ(h.Rec(1).frameStatus, c.status);
    const SP_FRAME_INFO& r = h.Rec(2);
    EXPECT_EQ(r.frameStatus, 0u) << c.status;
    EXPECT_EQ(r.encodeType, 2u) << c.status;
    EXPECT_EQ(r.codecVariant, 2u) << c.status;
    EXPECT_EQ(r.width, 352u) << c.status;
    EXPECT_EQ(r.height, 288u) << c.status;
    EXPECT_EQ(r.frameRate, 25u) << c.status;
  }
}

TEST(ZravFields, PictureFrames) {
  struct Case {
    const char* magic;
    u32 subType;
  };
  // The magic selects the sub-type. An unlisted one such as "GIF8" is no error: the status stays 0
  // and the sub-type is 0.
  const Case cases[] = {{"JPEG", 5}, {"BMP ", 6}, {"TEXT", 4}, {"GIF8", 0}};
  for (const Case& c : cases) {
    ZravFrameSpec s = Frame(kZravKindData, kZravSubKindPicture);
    s.exts = {ZravExt85(1, 2, 3)};
    s.payload.assign(1000, 0x5C);
    // A single different byte among the 0x5C ones shows that pPayload points exactly at the
    // picture data.
    s.payload[10] = 1;
    s.pictureMagic = c.magic;
    // ParseOne won't do here, since the payload bytes are read through the record and the harness
    // must still exist.
    ZravHarness h;
    h.Feed(BuildZravFrame(s));
    ASSERT_EQ(h.Count(), 1u);
    const SP_FRAME_INFO& r = h.Rec(0);
    EXPECT_EQ(r.frameStatus, 0u) << c.magic;
    EXPECT_EQ(r.frameSubType, c.subType) << c.magic;
    // 24 header bytes, 4 for the 0x85 block and 12 for the picture header make 40.
    EXPECT_EQ(r.pPayload - r.pFrame, 36 + 4) << c.magic;
    EXPECT_EQ(r.payloadLength, 1000u);
    EXPECT_EQ(r.pPayload[10], 1);
    // The payload offset follows the moved payload pointer: past the picture header.
    EXPECT_EQ(h.sink.offsets[0].payload, 36 + 4);
  }
}

TEST(ZravFields, BadPictures) {
  ZravFrameSpec s = Frame(kZravKindData, kZravSubKindPicture);
  s.payload.assign(100, 0x33);
  s.pictureMagic = "JPEG";

  s.damage = ZravDamage::kPictureChecksum;
  SP_FRAME_INFO r = ParseOne(s);
  EXPECT_EQ(r.frameStatus, 8u);
  // A failed picture still covers its whole frame, 144 bytes with the 12-byte picture header.
  EXPECT_EQ(r.frameLength, 24u + 12 + 100 + 8);

  // pictureLength one more than the data: status 8, and the record claims only the bytes there.
  s.damage = ZravDamage::kPictureLength;
  r = ParseOne(s);
  EXPECT_EQ(r.frameStatus, 8u);
  EXPECT_EQ(r.payloadLength, 100u);

  // A huge pictureLength is never used to read.
  std::vector<u8> bytes = BuildZravFrame(s);
  // pictureLength sits at byte 8 of the picture header, low byte first, so this sets its top byte.
  // The damaged length 101 becomes 0x7F000065, while the record must still report the 100 bytes
  // present.
  bytes[24 + 8 + 3] = 0x7F;
  ZravHarness h;
  h.Feed(bytes);
  ASSERT_EQ(h.Count(), 1u);
  EXPECT_EQ(h.Rec(0).frameStatus, 8u);
  EXPECT_EQ(h.Rec(0).payloadLength, 100u);

  // Fewer than 12 payload bytes: no picture header at all.
  ZravFrameSpec tiny = Frame(kZravKindData, kZravSubKindPicture);
  // No pictureMagic is set, so these 7 bytes are the entire payload. Nothing is stripped from
  // them: the record keeps payloadLength 7 in a frame of 39 bytes.
  tiny.payload = {'J', 'P', 'E', 'G', 0, 0, 0};
  r = ParseOne(tiny);
  EXPECT_EQ(r.frameStatus, 8u);
  EXPECT_EQ(r.frameLength, 24u + 7 + 8);
  EXPECT_EQ(r.payloadLength, 7u);

  // An empty picture: CRC-32 of nothing is 0.
  ZravFrameSpec empty = Frame(kZravKindData, kZravSubKindPicture);
  // Removes the 16 default bytes. The 12-byte picture header remains, which is enough to be
  // complete, and the record's payload after it is empty.
  empty.payload.clear();
  empty.pictureMagic = "TEXT";
  r = ParseOne(empty);
  EXPECT_EQ(r.frameStatus, 0u);
  EXPECT_EQ(r.frameSubType, 4u);
  EXPECT_EQ(r.payloadLength, 0u);
}

TEST(ZravFields, PayloadChecksumMethods) {
  // Method 0 adds 32-bit words, low byte first. A tail shorter than 4 bytes counts as if filled up
  // with zeros, so the lone 3 adds 3.
  const std::vector<u8> words = {1, 0, 0, 0, 2, 0, 0, 0, 3};    // 1 + 2 + 3
  const std::vector<u8> wrap = {0xFF, 0xFF, 0xFF, 0xFF, 2, 0};  // 0xFFFFFFFF + 2 wraps to 1
  const std::vector<u8> bytes3 = {0x0F, 0xF0, 0x01};            // XOR 0xFE
  const std::string digits = "123456789";
  const std::vector<u8> check(digits.begin(), digits.end());
  struct Case {
    std::vector<u8> payload;
    u8 method;
    u32 stored;
    u32 status;
  };
  // The whole 32-bit stored value is compared: 0x1FE fails although its low byte matches 0xFE.
  // Method 1 yields 0 for a single byte, not the byte itself. Method 2 is CRC-32, whose well-known
  // check value for "123456789" is 0xCBF43926. Methods 3 and 255 compute nothing and accept a
  // stored 0, and for method 3 a stored 1 gives status 4.
  const Case cases[] = {
      {words, 0, 6, 0},           {words, 0, 7, 4},           {wrap, 0, 1, 0},   {{}, 0, 0, 0},
      {bytes3, 1, 0xFE, 0},       {bytes3, 1, 0x1FE, 4},      {{0x42}, 1, 0, 0}, {{0x42}, 1, 0x42, 4},
      {check, 2, 0xCBF43926u, 0}, {check, 2, 0xCBF43927u, 4}, {{}, 2, 0, 0},     {check, 3, 0, 0},
      {check, 3, 1, 4},           {check, 255, 0, 0},
  };
  for (const Case& c : cases) {
    ZravFrameSpec s = Frame(kZravKindAudio);
    s.payload = c.payload;
    s.exts = {ZravExtChecksum88(c.stored, c.method)};
    const SP_FRAME_INFO r = ParseOne(s);
    EXPECT_EQ(r.frameStatus, c.status) << "method " << int{c.method} << " stored " << c.stored;
  }
}

}  // namespace
}  // namespace jqtest
