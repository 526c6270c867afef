// Cutting raw MPEG-4 Visual streams into records: key frames and pictures at their
// start codes, the header rules of key frames, interleaved audio frames of both
// header sizes, and the last frame, which only the end of a file delivers.
#include "streamparser/stream/raw_mpeg4_stream.h"

#include <gtest/gtest.h>

#include "streamparser/core/sp_api.h"
#include "tests/streamparser/stream/parser_feed.h"
#include "tests/support/golden_file.h"
#include "tests/support/raw_mpeg4_writer.h"
#include "tests/support/stream_harness.h"

namespace jqtest {
namespace {

using Feed = ParserFeed<CRawMPEG4Stream>;
using FeedEx = ParserFeed<CRawMPEG4StreamEx>;

std::vector<u8> Cat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<u8> Filler(size_t n, u8 base = 0x21) {
  std::vector<u8> f(n);
  for (size_t i = 0; i < n; ++i) f[i] = static_cast<u8>(base + i % 0x50);
  return f;
}

// The headers of the committed 352x288 sample up to its first VOP: visual object
// sequence, visual object, video object, a rectangular layer and a group of VOPs.
std::vector<u8> SampleHeaders() {
  std::vector<u8> first = Mpeg4SamplePackets("mpeg4_352x288_25").front().bytes;
  for (size_t i = 4; i + 4 <= first.size(); ++i) {
    if (first[i] == 0 && first[i + 1] == 0 && first[i + 2] == 1 && first[i + 3] == 0xB6) {
      first.resize(i);
      return first;
    }
  }
  return {};
}

// A key frame made of a visual object sequence code, the given header bytes and an I-VOP.
std::vector<u8> KeyFrame(const std::vector<u8>& headers, size_t vopBytes = 150) {
  return Cat({StartCode(kMpeg4CodeSequence), {0xF1}, headers, HandMadeVop(VopType::kI, vopBytes)});
}

TEST(RawMpeg4Stream, TypeAndCodes) {
  CRawMPEG4Stream p;
  CRawMPEG4StreamEx ex;
  EXPECT_EQ(p.GetType(), 11u);
  EXPECT_EQ(ex.GetType(), 11u);
}

// 00 00 01 B0 ... B6 ... B6 ...: the key frame reaches up to the second picture code,
// every other picture takes its sub-type from its coding-type bits and the key frame's
// description; the last picture waits for a code after it.
TEST(RawMpeg4Stream, KeyFrameThenPicturesByCodingType) {
  const std::vector<u8> headers = SampleHeaders();
  ASSERT_FALSE(headers.empty());
  const std::vector<u8> key = Cat({headers, HandMadeVop(VopType::kI, 300)});
  struct Picture {
    VopType type;
    u32 subType;
  };
  const Picture pictures[] = {{VopType::kP, 1}, {VopType::kB, 2}, {VopType::kS, 1}, {VopType::kI, 0}};
  std::vector<u8> bytes = key;
  for (const Picture& pic : pictures) bytes = Cat({bytes, HandMadeVop(pic.type, 120)});
  bytes = Cat({bytes, HandMadeVop(VopType::kP, 120)});  // never delivered: nothing follows it

  for (size_t chunk : {0, 1, 7}) {
    SCOPED_TRACE(chunk);
    Feed f;
    f.Feed(bytes, chunk);
    ASSERT_EQ(f.Count(), 5u);
    const SP_FRAME_INFO& k = f.Rec(0);
    EXPECT_EQ(k.frameType, 1u);
    EXPECT_EQ(k.frameSubType, 0u);
    EXPECT_EQ(k.encodeType, 1u);
    EXPECT_EQ(k.streamType, 11u);
    EXPECT_EQ(k.scanMode, 2u);
    EXPECT_EQ(k.frameLength, key.size());
    EXPECT_EQ(k.payloadLength, key.size());
    EXPECT_EQ(k.pPayload, k.pFrame);
    EXPECT_EQ(k.width, 352u);
    EXPECT_EQ(k.height, 288u);
    EXPECT_EQ(k.frameRate, 25u);  // no fixed VOP rate in the layer
    EXPECT_EQ(k.frameSeq, 1u);
    for (size_t i = 0; i < 4; ++i) {
      const SP_FRAME_INFO& r = f.Rec(i + 1);
      EXPECT_EQ(f.FrameOffset(i + 1), static_cast<s64>(key.size() + 120 * i));
      EXPECT_EQ(r.frameLength, 120u);
      EXPECT_EQ(r.frameSubType, pictures[i].subType) << i;
      EXPECT_EQ(r.frameSeq, i + 2);
      EXPECT_EQ(r.encodeType, 1u);
      EXPECT_EQ(r.streamType, 11u);
      EXPECT_EQ(r.width, 352u);
      EXPECT_EQ(r.height, 288u);
      EXPECT_EQ(r.frameRate, 25u);
      EXPECT_EQ(r.scanMode, 2u);
    }
  }
}

TEST(RawMpeg4Stream, PictureBeforeAnyKeyFrameHasNoSizeOrRate) {
  Feed f;
  f.Feed(Cat({HandMadeVop(VopType::kP, 120), KeyFrame(Filler(40)), HandMadeVop(VopType::kP, 120)}));
  ASSERT_EQ(f.Count(), 2u);
  EXPECT_EQ(f.Rec(0).frameType, 1u);
  EXPECT_EQ(f.Rec(0).frameSubType, 1u);
  EXPECT_EQ(f.Rec(0).width, 0u);
  EXPECT_EQ(f.Rec(0).height, 0u);
  EXPECT_EQ(f.Rec(0).frameRate, 0u);
  EXPECT_EQ(f.Rec(0).scanMode, 0u);
  // A key frame whose first 100 bytes hold no readable object layer: 352 x 288.
  EXPECT_EQ(f.Rec(1).frameSubType, 0u);
  EXPECT_EQ(f.Rec(1).width, 352u);
  EXPECT_EQ(f.Rec(1).height, 288u);
  EXPECT_EQ(f.Rec(1).frameLength, KeyFrame(Filler(40)).size());
}

// The device rules inside a key frame's headers: the rate behind a layer code or a
// user-data code, the group-of-VOP time code, and a layer rate that user data cannot change.
TEST(RawMpeg4Stream, KeyFrameHeaderRules) {
  const std::vector<u8> layerRule5 =
      Cat({StartCode(kMpeg4CodeLayer), {0x00, 0xCA, 0x21, 0x21, 0x21, 0x60, 0x21, 0x21}});
  auto userData = [](u8 rate) {
    return Cat({StartCode(kMpeg4CodeUserData), {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, rate}});
  };
  const std::vector<u8> gov = Cat({StartCode(kMpeg4CodeGroupOfVop), {0x5A, 0x6D, 0x40}});  // 11:19:53
  struct Case {
    const char* what;
    std::vector<u8> headers;
    u32 rate;
    u32 hour, minute, second;
  };
  const Case cases[] = {
      {"user data rate", userData(30), 30, 0, 0, 0},
      {"user data 255 is 1", userData(255), 1, 0, 0, 0},
      {"user data above 100 is 25", userData(101), 25, 0, 0, 0},
      {"layer rate stands against later user data", Cat({layerRule5, userData(30)}), 12, 0, 0, 0},
      {"layer rate after user data", Cat({userData(30), layerRule5}), 12, 0, 0, 0},
      {"group of VOPs time code", Cat({userData(20), gov}), 20, 11, 19, 53},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Feed f;
    f.Feed(Cat({KeyFrame(c.headers), HandMadeVop(VopType::kP, 120)}));
    ASSERT_EQ(f.Count(), 1u);
    EXPECT_EQ(f.Rec(0).frameRate, c.rate);
    EXPECT_EQ(f.Rec(0).hour, c.hour);
    EXPECT_EQ(f.Rec(0).minute, c.minute);
    EXPECT_EQ(f.Rec(0).second, c.second);
    EXPECT_EQ(f.Rec(0).year, 0u);
  }
}

// Past its first 100 bytes a key frame's headers are over: a picture code there ends it.
TEST(RawMpeg4Stream, KeyFrameHeadersEndAfterTheFirstHundredBytes) {
  const std::vector<u8> longHeaders = Cat({StartCode(kMpeg4CodeUserData), Filler(150)});
  Feed f;
  f.Feed(Cat({KeyFrame(longHeaders), HandMadeVop(VopType::kP, 120)}));
  ASSERT_EQ(f.Count(), 2u);
  EXPECT_EQ(f.Rec(0).frameLength, 5 + longHeaders.size());  // the headers alone
  EXPECT_EQ(f.Rec(1).frameSubType, 0u);                     // the I-VOP on its own
}

struct AudioCase {
  u8 codec;
  u8 rateIndex;
  u32 sampleRate;
  u32 bits;
};
constexpr AudioCase kAudioCases[] = {
    {7, 0, 8000, 8}, {2, 8, 44100, 16}, {30, 9, 48000, 8}, {4, 12, 8000, 16}};

template <typename F>
void ExpectAudioFields(size_t header) {
  RawMpeg4Builder b(header);
  b.AppendVideo(KeyFrame(Filler(20)));
  for (const AudioCase& c : kAudioCases) b.AppendAudio(c.codec, c.rateIndex, Filler(77 + c.codec));
  b.AppendVideo(HandMadeVop(VopType::kP, 120));
  F f;
  f.Feed(b.Bytes(), 7);
  ASSERT_EQ(f.Count(), 1 + std::size(kAudioCases));
  for (size_t i = 0; i < std::size(kAudioCases); ++i) {
    const AudioCase& c = kAudioCases[i];
    const SP_FRAME_INFO& r = f.Rec(i + 1);
    const RawMpeg4Frame& w = b.Frames()[i + 1];
    EXPECT_EQ(r.frameType, 2u);
    EXPECT_EQ(r.streamType, 6u);
    EXPECT_EQ(r.frameStatus, 0u);
    EXPECT_EQ(r.encodeType, c.codec);
    EXPECT_EQ(r.sampleRate, c.sampleRate);
    EXPECT_EQ(r.bitsPerSample, c.bits);
    EXPECT_EQ(r.channels, 1u);
    EXPECT_EQ(r.frameSeq, i + 1);
    EXPECT_EQ(r.frameLength, w.length);
    EXPECT_EQ(r.payloadLength, w.length - header);
    EXPECT_EQ(r.pPayload, r.pFrame + header);
    EXPECT_EQ(f.FrameOffset(i + 1), static_cast<s64>(w.offset));
  }
}

TEST(RawMpeg4Stream, AudioFramesOfBothHeaderSizes) {
  ExpectAudioFields<Feed>(kRawMpeg4AudioHeader);
  ExpectAudioFields<FeedEx>(kRawMpeg4AudioHeaderEx);
}

// An audio frame whose length does not lead to a start code: status 2, cut at the next
// code. The 16-byte variant takes it on its length.
TEST(RawMpeg4Stream, AudioNotFollowedByACode) {
  for (size_t header : {kRawMpeg4AudioHeader, kRawMpeg4AudioHeaderEx}) {
    SCOPED_TRACE(header);
    RawMpeg4Builder b(header);
    b.AppendVideo(KeyFrame(Filler(20)));
    b.AppendAudio(7, 0, Filler(100), 90);
    b.AppendVideo(HandMadeVop(VopType::kP, 120));
    b.AppendVideo(HandMadeVop(VopType::kP, 120));
    std::vector<std::string> lines;
    if (header == kRawMpeg4AudioHeader) {
      Feed f;
      f.Feed(b.Bytes());
      ASSERT_EQ(f.Count(), 3u);
      EXPECT_EQ(f.Rec(1).frameStatus, 2u);
      EXPECT_EQ(f.Rec(1).frameLength, b.Frames()[1].length);
      EXPECT_EQ(f.Rec(1).pPayload, f.Rec(1).pFrame);
      EXPECT_EQ(f.Rec(2).frameSubType, 1u);
      EXPECT_EQ(f.FrameOffset(2), static_cast<s64>(b.Frames()[2].offset));
    } else {
      FeedEx f;
      f.Feed(b.Bytes());
      ASSERT_EQ(f.Count(), 3u);
      EXPECT_EQ(f.Rec(1).frameStatus, 0u);
      EXPECT_EQ(f.Rec(1).frameLength, header + 90);
      // The scan goes on behind it and finds the next picture.
      EXPECT_EQ(f.FrameOffset(2), static_cast<s64>(b.Frames()[2].offset));
    }
  }
}

// No code follows the last frame: a stream handle keeps waiting for one, the end of a
// file delivers it; a last audio frame needs no code after it there either.
TEST(RawMpeg4Stream, LastFrameOnlyAtTheEndOfAFile) {
  struct Case {
    const char* what;
    std::vector<u8> last;
  };
  const Case cases[] = {
      {"picture", HandMadeVop(VopType::kP, 300)},
      {"short picture", HandMadeVop(VopType::kB, 20)},
      {"short key frame", KeyFrame(Filler(10), 20)},
      {"audio", Cat({StartCode(kMpeg4CodeAudio), {7, 0, 50, 0}, Filler(50)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<u8> head = Cat({KeyFrame(Filler(20)), HandMadeVop(VopType::kP, 150)});
    const std::vector<u8> bytes = Cat({head, c.last});
    for (size_t chunk : {0, 7}) {
      Feed f(1048576);
      f.Feed(bytes, chunk);
      EXPECT_EQ(f.Count(), 2u);
      EXPECT_EQ(f.Finish(), SP_OK);
      ASSERT_EQ(f.Count(), 3u);
      EXPECT_EQ(f.Rec(2).frameStatus, 0u);
      EXPECT_EQ(f.Rec(2).frameLength, c.last.size());
      EXPECT_EQ(f.FrameOffset(2), static_cast<s64>(head.size()));
    }
  }
  // Through a stream handle: the recognised stream delivers all but the last frame.
  const std::vector<u8> bytes = Cat({KeyFrame(Filler(20)), HandMadeVop(VopType::kP, 150),
                                     HandMadeVop(VopType::kP, 150), HandMadeVop(VopType::kP, 150)});
  const s32 handle = SP_CreateStream(0);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(SP_InputData(handle, bytes.data(), static_cast<u32>(bytes.size())), SP_OK);
  SP_FRAME_INFO rec;
  int records = 0;
  while (SP_GetOneFrame(handle, &rec) == SP_OK) ++records;
  EXPECT_EQ(records, 3);
  EXPECT_EQ(SP_Close(handle), 0);
}

// Two 00 00 01 B6 codes choose raw MPEG-4 on a stream handle, also behind garbage; one is not enough.
TEST(RawMpeg4Stream, StreamHandleRecognisesTheSecondPictureCode) {
  RawMpeg4Builder b;
  b.AppendGarbage(333);
  b.AppendSample("mpeg4_176x144_15", 120);
  for (size_t chunk : {65536, 7}) {
    SCOPED_TRACE(chunk);
    const s32 handle = SP_CreateStream(0);
    ASSERT_NE(handle, 0);
    std::vector<SP_FRAME_INFO> records;
    for (size_t at = 0; at < b.Bytes().size(); at += chunk) {
      const size_t n = std::min(chunk, b.Bytes().size() - at);
      const s32 r = SP_InputData(handle, b.Bytes().data() + at, static_cast<u32>(n));
      EXPECT_TRUE(r == SP_OK || r == SP_ERR_NEED_MORE) << r;
      SP_FRAME_INFO rec;
      while (SP_GetOneFrame(handle, &rec) == SP_OK) records.push_back(rec);
    }
    EXPECT_EQ(SP_Close(handle), 0);
    ASSERT_EQ(records.size(), b.Frames().size() - 2);  // not the garbage, not the last frame
    EXPECT_EQ(records[0].streamType, 11u);
    EXPECT_EQ(records[0].frameSubType, 0u);
    EXPECT_EQ(records[0].frameLength, b.Frames()[1].length);
  }
  // One picture code, then a program stream's pack code: the program stream is chosen.
  const std::vector<u8> one =
      Cat({HandMadeVop(VopType::kP, 120), StartCode(0x000001BA), HandMadeVop(VopType::kP, 120)});
  const s32 handle = SP_CreateStream(0);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(SP_InputData(handle, one.data(), static_cast<u32>(one.size())), SP_OK);
  SP_FRAME_INFO rec;
  EXPECT_EQ(SP_GetOneFrame(handle, &rec), SP_ERR_NO_FRAME);
  EXPECT_EQ(SP_Close(handle), 0);
}

// A sample of real pictures interleaved with audio, a damaged audio frame and garbage:
// the same records in every chunking.
TEST(RawMpeg4Stream, MixedStreamGivesTheGoldenDumpInEveryChunking) {
  RawMpeg4Builder b;
  b.AppendSample("mpeg4_176x144_15", 160);
  b.AppendAudio(7, 3, Filler(64), 40);
  b.AppendGarbage(90);
  b.AppendVideo(HandMadeVop(VopType::kP, 200));
  b.AppendVideo(HandMadeVop(VopType::kP, 200));
  const ChunkingResult r = RunEveryChunking([] { return new CRawMPEG4Stream; }, b.Bytes());
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_MATCHES_GOLDEN(r.dump, "raw_mpeg4_mixed.dump");
  const ChunkingResult ex = RunEveryChunking([] { return new CRawMPEG4StreamEx; }, b.Bytes());
  EXPECT_TRUE(ex.ok) << ex.message;
}

}  // namespace
}  // namespace jqtest
