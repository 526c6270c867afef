// Indexing writer-made ASF files with CASFFile: payloads grouped per media object,
// sound frames at once, the H.264 parameter-set unit saved and put before later key
// frames, the description from the Header Object, GetFrameData giving again what
// OnIndex got, and damaged objects and packets that must neither read out of bounds,
// allocate without bound nor loop.
#include "streamparser/asf/asf_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "streamparser/core/limits.h"
#include "tests/streamparser/asf/asf_test_util.h"
#include "tests/support/asf_writer.h"
#include "tests/support/golden_file.h"
#include "tests/support/h264_sample.h"
#include "tests/support/temp_dir.h"

namespace jqtest {
namespace {

std::vector<u8> Bytes(size_t n, u8 seed) {
  std::vector<u8> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(seed + i * 7);
  return b;
}

AsfPayloadSpec Payload(u8 stream, u32 object, std::vector<u8> data, bool key = false) {
  AsfPayloadSpec p;
  p.stream = stream;
  p.object = object;
  p.key = key;
  p.data = std::move(data);
  return p;
}

std::vector<u8> Cat(const std::vector<u8>& a, const std::vector<u8>& b) {
  std::vector<u8> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

class AsfFileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  AsfParse Run(const std::vector<u8>& bytes) { return ParseAsf(dir_.Write("f.asf", bytes), &parser_); }
  TempDir dir_;
  CASFFile parser_;
};

// Video objects 5, 5, 6 with a sound payload between: the sound frame at once, the two
// payloads of object 5 joined when object 6 begins, object 6 when the data ends.
TEST_F(AsfFileTest, PayloadsAreJoinedPerMediaObject) {
  AsfFileSpec spec;
  const std::vector<u8> a = Bytes(300, 1), b = Bytes(200, 2), sound = Bytes(64, 3), c = Bytes(90, 4);
  AsfPacketSpec first;
  first.payloads = {Payload(1, 5, a, true), Payload(2, 0, sound)};
  AsfPacketSpec second;
  second.errorCorrection.clear();  // no error correction data in this one
  second.payloads = {Payload(1, 5, b, true), Payload(1, 6, c)};
  spec.packets = {first, second};
  const AsfFile f = BuildAsf(spec);
  const AsfParse p = Run(f.bytes);
  ASSERT_EQ(p.result, SP_OK);
  EXPECT_EQ(p.progress, 100);
  ASSERT_EQ(p.records.size(), 3u);

  const AsfRecord& s = p.records[0];
  EXPECT_EQ(s.frame.frameType, 2u);
  EXPECT_EQ(s.frame.frameSeq, 1u);
  EXPECT_EQ(s.index.frameOffset, f.payloadOffsets[0][1]);
  EXPECT_EQ(s.bytes, sound);
  EXPECT_EQ(s.frame.sampleRate, 8000u);
  EXPECT_EQ(s.frame.streamType, 0u);

  const AsfRecord& v = p.records[1];
  EXPECT_EQ(v.frame.frameType, 1u);
  EXPECT_EQ(v.frame.frameSubType, 0u);
  EXPECT_EQ(v.frame.frameSeq, 1u);
  EXPECT_EQ(v.frame.streamType, 9u);
  EXPECT_EQ(v.frame.encodeType, 4u);
  EXPECT_EQ(v.frame.width, 176u);
  EXPECT_EQ(v.index.frameOffset, f.payloadOffsets[0][0]);
  EXPECT_EQ(v.index.payloadOffset, f.payloadOffsets[0][0]);
  EXPECT_EQ(v.bytes, Cat(a, b));

  const AsfRecord& last = p.records[2];
  EXPECT_EQ(last.frame.frameSubType, 1u);
  EXPECT_EQ(last.frame.frameSeq, 2u);
  EXPECT_EQ(last.bytes, c);
  for (const AsfRecord& r : p.records) {
    EXPECT_EQ(r.fetchResult, SP_OK);
    EXPECT_EQ(r.fetched, r.bytes);
    EXPECT_EQ(FetchAgain(&parser_, r), r.bytes);
    EXPECT_EQ(r.frame.year, 0u);
    EXPECT_EQ(r.frame.timeStamp, 0u);
  }
}

// A 40-byte unit of parameter sets, then an IDR frame of n bytes and a P frame; a
// second small key frame does not replace the unit.
TEST_F(AsfFileTest, H264ParameterSetUnitGoesBeforeLaterKeyFrames) {
  std::vector<u8> unit = {0, 0, 0, 1, 0x67};
  unit.resize(40, 0x42);
  std::vector<u8> idr = {0, 0, 0, 1, 0x65};
  idr.resize(500, 0x11);
  std::vector<u8> p = {0, 0, 1, 0x41};
  p.resize(120, 0x22);
  std::vector<u8> p4 = {0, 0, 0, 1, 0x41};  // a 4-byte start code: its fourth byte is not a NAL header
  p4.resize(120, 0x23);
  std::vector<u8> small = {0, 0, 0, 1, 0x68};
  small.resize(30, 0x33);
  AsfFileSpec spec;
  std::vector<AsfMediaObject> objects = {{1, true, unit}, {1, true, idr},   {1, false, p},
                                         {1, false, p4},  {1, true, small}, {1, true, idr}};
  spec.packets = AsfPackObjects(objects, 3200);
  const AsfParse r = Run(BuildAsf(spec).bytes);
  ASSERT_EQ(r.result, SP_OK);
  ASSERT_EQ(r.records.size(), 6u);
  EXPECT_EQ(r.records[0].bytes, unit);
  EXPECT_EQ(r.records[0].frame.frameLength, 40u);
  EXPECT_EQ(r.records[1].bytes, Cat(unit, idr));
  EXPECT_EQ(r.records[1].frame.frameLength, 540u);
  EXPECT_EQ(r.records[1].frame.payloadLength, 540u);
  std::vector<u8> marked = p;
  marked[3] = 0x61;
  EXPECT_EQ(r.records[2].bytes, marked);
  EXPECT_EQ(r.records[3].bytes, p4);
  EXPECT_EQ(r.records[4].bytes, small);
  EXPECT_EQ(r.records[5].bytes, Cat(unit, idr));
  for (const AsfRecord& rec : r.records) {
    EXPECT_EQ(rec.fetched, rec.bytes);
    EXPECT_EQ(FetchAgain(&parser_, rec), rec.bytes);
  }
}

// Sequence headers in the stream properties (start-code form) go before every key frame,
// as a unit would; in another form (an avcC record) they are left alone. Only H.264
// P frames get their NAL unit header rewritten.
TEST_F(AsfFileTest, SequenceHeadersOfTheStreamPropertiesGoBeforeKeyFrames) {
  struct Case {
    const char* compression;
    std::vector<u8> codecData;
    bool used;
  };
  const Case cases[] = {
      {"H264", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}, true},
      {"MP4S", {0, 0, 1, 0xB0, 1, 0, 0, 1, 0x20, 0x08}, true},
      {"H264", {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1}, false},
  };
  std::vector<u8> key = {0, 0, 1, 0x65};
  key.resize(300, 0x11);
  std::vector<u8> other = {0, 0, 1, 0x41};
  other.resize(120, 0x22);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.compression << (c.used ? " start codes" : " other form"));
    AsfFileSpec spec;
    std::copy(c.compression, c.compression + 5, spec.video->compression);
    spec.video->codecData = c.codecData;
    spec.packets = AsfPackObjects({{1, true, key}, {1, false, other}, {1, true, key}}, 3200);
    CASFFile parser;
    const AsfParse r = ParseAsf(dir_.Write("s.asf", BuildAsf(spec).bytes), &parser);
    ASSERT_EQ(r.records.size(), 3u);
    EXPECT_EQ(parser.Header().codecData, c.codecData);
    const std::vector<u8> joined = c.used ? Cat(c.codecData, key) : key;
    EXPECT_EQ(r.records[0].bytes, joined);
    EXPECT_EQ(r.records[2].bytes, joined);
    std::vector<u8> p = other;
    if (c.used && c.compression[1] == '2') p[3] = 0x61;
    EXPECT_EQ(r.records[1].bytes, p);
    for (const AsfRecord& rec : r.records) EXPECT_EQ(FetchAgain(&parser, rec), rec.bytes);
  }
}

// Frames before the unit are handed out without it, at indexing and afterwards.
TEST_F(AsfFileTest, FramesBeforeTheUnitStayAsTheyWere) {
  std::vector<u8> idr = {0, 0, 1, 0x65};
  idr.resize(300, 0x11);
  std::vector<u8> p = {0, 0, 1, 0x41};
  p.resize(120, 0x22);
  std::vector<u8> unit = {0, 0, 0, 1, 0x67};
  unit.resize(40, 0x42);
  AsfFileSpec spec;
  spec.packets = AsfPackObjects({{1, true, idr}, {1, false, p}, {1, true, unit}, {1, true, idr}}, 3200);
  const AsfParse r = Run(BuildAsf(spec).bytes);
  ASSERT_EQ(r.records.size(), 4u);
  EXPECT_EQ(r.records[0].bytes, idr);
  EXPECT_EQ(r.records[1].bytes, p);
  EXPECT_EQ(r.records[3].bytes, Cat(unit, idr));
  for (const AsfRecord& rec : r.records) EXPECT_EQ(FetchAgain(&parser_, rec), rec.bytes);
}

// The compression code chooses the codec and the elementary-stream parser that gives
// the frame rate; the wave format describes the sound.
TEST_F(AsfFileTest, DescriptionFromTheStreamProperties) {
  // The first picture of an ffmpeg-made MPEG-4 Visual stream with a fixed rate of 15, headers included.
  std::vector<u8> vol = ReadWholeFile(TestDataPath("mpeg4/xvid_176x144_15.m4v"));
  ASSERT_GT(vol.size(), 2000u);
  vol.resize(2000);
  struct Case {
    const char* compression;
    u32 encodeType;
    u32 frameRate;
  };
  const Case cases[] = {{"MP4S", 1, 15}, {"H264", 4, 25}, {"X264", 4, 25}, {"WMV3", 0, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression);
    AsfFileSpec spec;
    std::copy(c.compression, c.compression + 5, spec.video->compression);
    spec.audio->formatTag = 7;  // mu-law
    spec.audio->bitsPerSample = 8;
    spec.audio->blockAlign = 1;
    spec.packets = AsfPackObjects({{1, true, vol}, {2, false, Bytes(80, 5)}, {1, false, Bytes(50, 6)}}, 3200);
    CASFFile parser;
    const AsfParse r = ParseAsf(dir_.Write("d.asf", BuildAsf(spec).bytes), &parser);
    ASSERT_EQ(r.records.size(), 3u);
    const SP_FRAME_INFO& sound = r.records[0].frame;
    EXPECT_EQ(sound.frameType, 2u);
    EXPECT_EQ(sound.encodeType, 10u);
    EXPECT_EQ(sound.sampleRate, 8000u);
    EXPECT_EQ(sound.bitsPerSample, 8u);
    EXPECT_EQ(sound.channels, 1u);
    for (size_t i : {1, 2}) {
      const SP_FRAME_INFO& v = r.records[i].frame;
      EXPECT_EQ(v.frameType, 1u);
      EXPECT_EQ(v.encodeType, c.encodeType);
      EXPECT_EQ(v.frameRate, c.frameRate);
      EXPECT_EQ(v.width, 176u);
      EXPECT_EQ(v.height, 144u);
      EXPECT_EQ(v.scanMode, 2u);
    }
  }
}

// Streams other than the video and the sound stream do not split the video's objects.
TEST_F(AsfFileTest, PayloadsOfOtherStreamsAreNotPartOfFrames) {
  AsfFileSpec spec;
  const std::vector<u8> a = Bytes(100, 1), b = Bytes(100, 2);
  AsfPacketSpec packet;
  packet.payloads = {Payload(1, 3, a, true), Payload(5, 0, Bytes(10, 9)), Payload(1, 3, b, true),
                     Payload(1, 4, Bytes(20, 3))};
  spec.packets = {packet};
  const AsfParse r = Run(BuildAsf(spec).bytes);
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0].bytes, Cat(a, b));
}

// Without a Header Object every payload takes the video path, grouped by media object
// number whatever its stream, and no record is a frame.
TEST_F(AsfFileTest, UnknownStreamsGiveRecordsOfNoKind) {
  AsfFileSpec spec;
  spec.packets =
      AsfPackObjects({{1, true, Bytes(100, 1)}, {2, false, Bytes(10, 2)}, {1, false, Bytes(50, 3)}}, 3200);
  AsfFile f = BuildAsf(spec);
  f.bytes[0] ^= 0xFF;  // not the Header Object's GUID
  const AsfParse r = Run(f.bytes);
  ASSERT_EQ(r.result, SP_OK);
  ASSERT_EQ(r.records.size(), 2u);  // objects 0 of streams 1 and 2, then object 1
  for (const AsfRecord& rec : r.records) {
    EXPECT_EQ(rec.frame.frameType, 0u);
    EXPECT_TRUE(rec.bytes.empty());
    EXPECT_NE(rec.fetchResult, SP_OK);
  }
}

TEST_F(AsfFileTest, StructureAndCountsThatAreNotThere) {
  struct Case {
    const char* what;
    s32 result;
    size_t records;
    void (*change)(AsfFileSpec*);
  };
  const Case cases[] = {
      {"no Data Object after the Header Object", SP_ERR_NO_STRUCTURE, 0,
       [](AsfFileSpec* s) { s->dataObject = false; }},
      {"Total Data Packets 0", SP_OK, 0, [](AsfFileSpec* s) { s->totalDataPackets = 0; }},
      {"Total Data Packets far beyond the file", SP_OK, 3,
       [](AsfFileSpec* s) { s->totalDataPackets = ~0ull; }},
      {"a Header Object larger than the file", SP_ERR_NO_STRUCTURE, 0,
       [](AsfFileSpec* s) { s->headerObjectSize = ~0ull >> 1; }},
      {"a Header Object size of 0x100000000 plus a little", SP_ERR_NO_STRUCTURE, 0,
       [](AsfFileSpec* s) { s->headerObjectSize = 0x100000000ull + 30; }},
      {"a Header Object size below its head", SP_ERR_NO_STRUCTURE, 0,
       [](AsfFileSpec* s) { s->headerObjectSize = 29; }},
      {"a Data Object size beyond the file", SP_OK, 3, [](AsfFileSpec* s) { s->dataObjectSize = ~0ull; }},
      {"a packet size of 0", SP_OK, 3, [](AsfFileSpec* s) { s->packetSize = 0; }},
      {"an index object after the data", SP_OK, 3, [](AsfFileSpec* s) { s->afterData.assign(5000, 0x82); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AsfFileSpec spec;
    spec.packets =
        AsfPackObjects({{1, true, Bytes(100, 1)}, {2, false, Bytes(10, 2)}, {1, false, Bytes(50, 3)}}, 3200);
    c.change(&spec);
    CASFFile parser;
    const AsfParse r = ParseAsf(dir_.Write("c.asf", BuildAsf(spec).bytes), &parser);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.records.size(), c.records);
    if (r.result == SP_OK) {
      EXPECT_EQ(r.progress, 100);
    }
    for (const AsfRecord& rec : r.records) EXPECT_EQ(rec.fetched, rec.bytes);
  }
}

// A child object of the Header Object whose size is below 24 ends the walk: what came
// before stays, nothing after it is taken.
TEST_F(AsfFileTest, HeaderChildTooSmallEndsTheWalk) {
  for (u64 size : {0ull, 23ull, 0xFFFFFFFFull}) {
    SCOPED_TRACE(size);
    AsfFileSpec spec;
    spec.packets = AsfPackObjects({{1, true, Bytes(100, 1)}, {1, false, Bytes(50, 3)}}, 3200);
    AsfFile f = BuildAsf(spec);
    const size_t videoProperties = f.filePropertiesAt + 104;
    for (int i = 0; i < 8; ++i) f.bytes[videoProperties + 16 + i] = static_cast<u8>(size >> (8 * i));
    CASFFile parser;
    const AsfParse r = ParseAsf(dir_.Write("h.asf", f.bytes), &parser);
    EXPECT_EQ(r.result, SP_OK);
    EXPECT_EQ(parser.Header().fileProperties.minDataPacketSize, 3200u);
    EXPECT_EQ(parser.Header().videoStream, 0u);
    EXPECT_EQ(parser.Header().soundStream, 0u);
  }
}

// The file cut inside a packet: the packets before it are read, nothing past the end.
TEST_F(AsfFileTest, FileCutInsideAPacket) {
  AsfFileSpec spec;
  spec.packets =
      AsfPackObjects({{1, true, Bytes(5000, 1)}, {1, false, Bytes(50, 3)}, {1, false, Bytes(60, 4)}}, 3200);
  const AsfFile f = BuildAsf(spec);
  std::vector<u8> cut = f.bytes;
  cut.resize(f.packetOffsets[1] + 100);
  const AsfParse r = Run(cut);
  ASSERT_EQ(r.result, SP_OK);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].bytes.size(), f.payloadOffsets[0].size() == 1 ? 3200u - 14 - 17 : 0u);
}

// A media object larger than any frame is reported without bytes; the next one is whole.
TEST_F(AsfFileTest, FrameLargerThanAnyFrameHasNoBytes) {
  AsfFileSpec spec;
  spec.packets = AsfPackObjects({{1, true, Bytes(sp_limits::kMaxFrameBytes + 1, 1)},
                                 {1, false, Bytes(50, 3)},
                                 {1, false, Bytes(60, 4)}},
                                32000);
  spec.packetSize = 32000;
  const AsfParse r = Run(BuildAsf(spec).bytes);
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(r.records[0].frame.frameLength, sp_limits::kMaxFrameBytes + 1);
  EXPECT_EQ(r.records[0].frame.frameStatus, SP_STATUS_SEARCHED);
  EXPECT_TRUE(r.records[0].bytes.empty());
  EXPECT_NE(r.records[0].fetchResult, SP_OK);
  EXPECT_EQ(r.records[1].bytes, Bytes(50, 3));
}

TEST_F(AsfFileTest, GetFrameDataOfARecordThisFileDidNotIndex) {
  AsfFileSpec spec;
  spec.packets = AsfPackObjects({{1, true, Bytes(100, 1)}, {1, false, Bytes(50, 3)}}, 3200);
  const AsfParse r = Run(BuildAsf(spec).bytes);
  ASSERT_EQ(r.records.size(), 2u);
  struct Case {
    const char* what;
    u32 type;
    u64 offset;
    u32 length;
  };
  const Case cases[] = {
      {"a video offset between frames", 1, r.records[0].index.frameOffset + 1, 100},
      {"a record of no kind", 0, r.records[0].index.frameOffset, 100},
      {"a sound frame past the end of the file", 2, 1u << 30, 100},
      {"a sound frame longer than any frame", 2, 0, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AsfRecord rec;
    rec.frame.frameType = c.type;
    rec.frame.frameLength = c.length;
    rec.index.frameOffset = rec.index.payloadOffset = c.offset;
    s32 result = SP_OK;
    EXPECT_TRUE(FetchAgain(&parser_, rec, &result).empty());
    EXPECT_NE(result, SP_OK);
  }
}

// GetFrameData from another thread while Parse runs: each frame fetched is the frame
// handed to OnIndex (the lock keeps the payload lists and the reads apart).
TEST_F(AsfFileTest, GetFrameDataWhileParseRuns) {
  std::vector<AsfMediaObject> objects;
  for (u8 i = 0; i < 200; ++i) {
    objects.push_back({1, i % 10 == 0, Bytes(i % 10 == 0 ? 5000 : 700, i)});
    objects.push_back({2, false, Bytes(256, static_cast<u8>(i + 1))});
  }
  AsfFileSpec spec;
  spec.packets = AsfPackObjects(objects, 3200);
  const std::string path = dir_.Write("t.asf", BuildAsf(spec).bytes);

  struct Shared : IIndexCallBack {
    std::mutex lock;
    std::vector<AsfRecord> records;
    std::atomic<bool> done{false};
    s32 OnIndex(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) override {
      AsfRecord r;
      r.index = *index;
      r.frame = *frame;
      r.frame.pFrame = r.frame.pPayload = nullptr;
      r.bytes.assign(frame->pFrame, frame->pFrame + frame->frameLength);
      std::lock_guard<std::mutex> hold(lock);
      records.push_back(std::move(r));
      return 0;
    }
  } shared;
  CASFFile parser;
  std::thread parse([&] {
    CSPFile file;
    EXPECT_EQ(file.Open(path.c_str(), 0), 1u);
    EXPECT_EQ(parser.Parse(&file, &shared), SP_OK);
    shared.done = true;
  });
  size_t fetched = 0;
  while (!shared.done || fetched == 0) {
    AsfRecord r;
    {
      std::lock_guard<std::mutex> hold(shared.lock);
      if (shared.records.empty()) continue;
      r = shared.records[fetched % shared.records.size()];
    }
    EXPECT_EQ(FetchAgain(&parser, r), r.bytes);
    ++fetched;
  }
  parse.join();
  EXPECT_GE(shared.records.size(), objects.size());  // a sound object split over two packets is two frames
}

TEST_F(AsfFileTest, StopBeforeParseReadsNoPacketAndProgressChecksItsArgument) {
  AsfFileSpec spec;
  spec.packets =
      AsfPackObjects({{1, true, Bytes(100, 1)}, {2, false, Bytes(10, 2)}, {1, false, Bytes(50, 3)}}, 3200);
  const std::string path = dir_.Write("s.asf", BuildAsf(spec).bytes);
  CASFFile parser;
  s32 percent = -1;
  EXPECT_EQ(parser.GetProgress(nullptr), SP_ERR_PARAM);
  EXPECT_EQ(parser.GetProgress(&percent), SP_OK);
  EXPECT_EQ(percent, 0);
  parser.Stop();
  const AsfParse r = ParseAsf(path, &parser);
  EXPECT_EQ(r.result, SP_OK);
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(r.progress, 100);
  EXPECT_EQ(parser.Parse(nullptr, nullptr), SP_ERR_PARAM);
}

TEST_F(AsfFileTest, WriterFileGoldenDump) {
  AsfFileSpec spec;
  spec.packets = AsfPackObjects({{1, true, Bytes(4000, 1)},
                                 {2, false, Bytes(512, 2)},
                                 {1, false, Bytes(700, 3)},
                                 {2, false, Bytes(512, 4)},
                                 {1, false, Bytes(650, 5)}},
                                3200);
  const AsfParse r = Run(BuildAsf(spec).bytes);
  ASSERT_EQ(r.result, SP_OK);
  EXPECT_MATCHES_GOLDEN(JoinLines(r.Lines()), "asf_writer_mixed.dump");
}

}  // namespace
}  // namespace jqtest
