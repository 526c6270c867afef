// Indexing AVI files with CAviFile: the index followed with relative and absolute
// offsets, the chunks walked without one, the description taken from the headers,
// and damaged sizes that must neither read out of bounds nor loop.
#include "streamparser/stream/avi_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streamparser/stream/avi_header.h"
#include "streamparser/stream/wave_format_tag.h"
#include "tests/streamparser/stream/avi_test_util.h"
#include "tests/support/avi_writer.h"
#include "tests/support/file_index_harness.h"
#include "tests/support/golden_file.h"
#include "tests/support/read_fault.h"
#include "tests/support/temp_dir.h"

namespace jqtest {
namespace {

std::vector<u8> Slice(const std::vector<u8>& bytes, u64 at, u64 n) {
  return std::vector<u8>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Five video chunks with audio after each, key frames at 0 and 3.
AviFileSpec SmallSpec() {
  AviFileSpec spec;
  spec.chunks = AviChunks(5, 101, 40, 3);  // odd video sizes: every video chunk has a pad byte
  return spec;
}

class AviFileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string Write(const std::vector<u8>& bytes) { return dir_.Write("f.avi", bytes); }
  TempDir dir_;
};

TEST_F(AviFileTest, RelativeAndAbsoluteIndexOffsetsGiveTheSameFrames) {
  AviFileSpec spec = SmallSpec();
  const AviFile relative = BuildAvi(spec);
  spec.absoluteOffsets = true;
  const AviFile absolute = BuildAvi(spec);
  const AviParse a = ParseAvi(Write(relative.bytes));
  const AviParse b = ParseAvi(Write(absolute.bytes));
  ASSERT_EQ(a.result, SP_OK);
  ASSERT_EQ(b.result, SP_OK);
  ASSERT_EQ(a.records.size(), spec.chunks.size());
  ASSERT_EQ(b.records.size(), spec.chunks.size());
  // The first relative entry is 4: the first chunk follows the "movi" type field.
  EXPECT_EQ(relative.chunkOffsets[0], relative.moviAt + 12);
  for (size_t i = 0; i < spec.chunks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.records[i].line, b.records[i].line);
    EXPECT_EQ(a.records[i].index.frameOffset, relative.chunkOffsets[i]);
    EXPECT_EQ(a.records[i].index.payloadOffset, relative.chunkOffsets[i] + 8);
    EXPECT_EQ(a.records[i].bytes,
              Slice(relative.bytes, relative.chunkOffsets[i], spec.chunks[i].data.size() + 8));
  }
  EXPECT_MATCHES_GOLDEN(JoinLines([&] {
                          std::vector<std::string> lines;
                          for (const AviRecord& r : a.records) lines.push_back(r.line);
                          return lines;
                        }()),
                        "avi_writer_indexed.dump");
}

TEST_F(AviFileTest, WithoutTheIndexFlagTheChunksAreWalkedToTheEndOfMovi) {
  AviFileSpec spec = SmallSpec();
  spec.indexFlag = false;    // idx1 is still written: it must not be reported
  spec.junkBeforeMovi = 33;  // an odd 'JUNK' with its pad byte before 'movi'
  spec.chunks.insert(spec.chunks.begin() + 2, AviChunkSpec{"JUNK", std::vector<u8>(33, 0), false, false});
  const AviFile f = BuildAvi(spec);
  const AviParse p = ParseAvi(Write(f.bytes));
  ASSERT_EQ(p.result, SP_OK);
  ASSERT_EQ(p.records.size(), spec.chunks.size());
  for (size_t i = 0; i < spec.chunks.size(); ++i) {
    SCOPED_TRACE(i);
    const AviRecord& r = p.records[i];
    EXPECT_EQ(r.index.frameOffset, f.chunkOffsets[i]);  // pad bytes skipped
    EXPECT_EQ(r.frame.payloadLength, spec.chunks[i].data.size());
    EXPECT_EQ(r.frame.streamType, 14u);
    const u32 kind = spec.chunks[i].id == "JUNK" ? 0 : spec.chunks[i].id == "01wb" ? 2 : 1;
    EXPECT_EQ(r.frame.frameType, kind);
    // Walking, an H.264 handler classifies with the elementary-stream parser: these
    // payloads hold no start code.
    if (kind == 1) {
      EXPECT_EQ(r.frame.frameSubType, 0xFFFFFFFFu);
    }
  }
  for (size_t i = 1; i < p.records.size(); ++i) EXPECT_GE(p.records[i].progress, p.records[i - 1].progress);
}

TEST_F(AviFileTest, RecordsCarryTheHeadersDescription) {
  AviFileSpec spec = SmallSpec();
  spec.width = 704;
  spec.height = 576;
  spec.video->scale = 1001;
  spec.video->rate = 30000;
  spec.audio->handler = AviFourCC("G711");
  spec.audio->sampleSize = 1;
  spec.audio->samplesPerSec = 16000;
  spec.audio->channels = 2;
  const AviParse p = ParseAvi(Write(BuildAvi(spec).bytes));
  ASSERT_EQ(p.records.size(), 10u);
  u32 videoSeq = 1, audioSeq = 1;
  for (size_t i = 0; i < p.records.size(); ++i) {
    SCOPED_TRACE(i);
    const SP_FRAME_INFO& f = p.records[i].frame;
    EXPECT_EQ(f.scanMode, 2u);
    EXPECT_EQ(f.year, 0u);  // an AVI has no calendar time
    EXPECT_EQ(f.timeStamp, 0u);
    if (f.frameType == 1) {
      EXPECT_EQ(f.encodeType, 2u);
      EXPECT_EQ(f.width, 704u);
      EXPECT_EQ(f.height, 576u);
      EXPECT_EQ(f.frameRate, 29u);
      EXPECT_EQ(f.frameSeq, videoSeq++);
      EXPECT_EQ(f.frameSubType, spec.chunks[i].key ? 0u : 1u);  // from the idx1 flags
    } else {
      EXPECT_EQ(f.encodeType, 14u);
      EXPECT_EQ(f.sampleRate, 16000u);
      EXPECT_EQ(f.channels, 2u);
      EXPECT_EQ(f.bitsPerSample, 8u);
      EXPECT_EQ(f.frameRate, 8000u);
      EXPECT_EQ(f.frameSeq, audioSeq++);
    }
  }
}

TEST(AviCodecs, FourCCsAndAudioHandlers) {
  const struct {
    const char* fourcc;
    s32 codec;
  } videos[] = {{"XVID", 1}, {"DIVX", 1}, {"xvid", 1}, {"divx", 1}, {"FMP4", 1}, {"N264", 1},
                {"H264", 2}, {"h264", 2}, {"MJPG", 3}, {"mjpg", 0}, {"avc1", 0}, {"\0\0\0\0", 0}};
  for (const auto& v : videos) {
    char code[5] = {};
    for (int i = 0; i < 4; ++i) code[i] = v.fourcc[i];
    EXPECT_EQ(avi::VideoCodec(AviFourCC(code)), v.codec) << v.fourcc;
  }
  const struct {
    u32 handler;
    s32 codec;
  } audios[] = {{1, 16},
                {2, 13},
                {7, 10},
                {20, 25},
                {64, 11},
                {68, 8},
                {176, 26},
                {384, 26},
                {16897, 15},
                {0, 16},
                {6, 16},
                {85, 16},
                {AviFourCC("G711"), 14},
                {AviFourCC("g711"), 14},
                {AviFourCC("G712"), 16}};
  for (const auto& a : audios) EXPECT_EQ(avi::AudioCodec(a.handler), a.codec) << a.handler;
  EXPECT_EQ(MapWaveFormatTag(0x55), 0u);
  EXPECT_EQ(avi::ChunkKind(0x30306462), 1u);  // "00db"
  EXPECT_EQ(avi::ChunkKind(0x39396463), 1u);  // "99dc"
  EXPECT_EQ(avi::ChunkKind(0x30317762), 2u);  // "01wb"
  EXPECT_EQ(avi::ChunkKind(0x30317478), 0u);  // "01tx"
}

// The stream lists are walked list by list, each in a reader of its own size: a list too
// short for its kind's entry ends the walk, the entries read before it stay.
TEST(AviHeaderList, StreamListsOfEveryShape) {
  AviFileSpec spec;
  const std::vector<u8> good = BuildAviHeaderList(spec);
  // Offsets in the header list: the video list at 76, the audio list behind it.
  const u64 videoAt = avi::kStreamListsAt;
  u32 videoSize = 0;
  for (int i = 0; i < 4; ++i) videoSize |= static_cast<u32>(good[videoAt + 4 + i]) << (8 * i);
  const u64 audioAt = videoAt + 8 + videoSize;
  struct Case {
    const char* name;
    u64 at;  // a u32 patched in the header list; ~0 for none
    u32 value;
    size_t cutTo;  // the header list's bytes handed over; 0 for all
    bool video;
    bool audio;
  };
  const u64 kNone = ~0ull;
  const Case cases[] = {
      {"both lists", kNone, 0, 0, true, true},
      {"the audio list, 100 bytes, ends the header list exactly", kNone, 0,
       static_cast<size_t>(audioAt + 100), true, true},
      {"the audio list cut inside its wave format", kNone, 0, static_cast<size_t>(audioAt + 99), true, false},
      {"the video list cut inside its bitmap info", kNone, 0, videoAt + 123, false, false},
      {"a video list size of 0 ends the walk", videoAt + 4, 0, 0, false, false},
      {"a video list size beyond the header list", videoAt + 4, 0xFFFFFFF0, 0, true, false},
      {"a video list size of 4: the audio list is not found", videoAt + 4, 4, 0, false, false},
      {"no strh in the video list", videoAt + 12, 0x58585858, 0, false, false},
      {"a stream of another kind is passed over", videoAt + 20, 0x73747874 /* "txts" */, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> list = good;
    if (c.at != kNone) SetLe32(&list, c.at, c.value);
    if (c.cutTo != 0) list.resize(c.cutTo);
    avi::Headers h;
    ASSERT_TRUE(h.Read(ByteReader(list.data(), list.size())));
    EXPECT_EQ(h.streams.videoHeader.type == avi::kVids, c.video);
    EXPECT_EQ(h.streams.audioPresent == 1, c.audio);
    EXPECT_EQ(h.main.width, 352u);
  }
  avi::Headers tooShort;
  EXPECT_FALSE(tooShort.Read(ByteReader(good.data(), avi::kStreamListsAt - 1)));
}

TEST_F(AviFileTest, MJPGHasNoElementaryStreamParser) {
  AviFileSpec spec = SmallSpec();
  spec.video->handler = AviFourCC("MJPG");
  spec.audio->handler = 0;
  for (bool indexed : {true, false}) {
    SCOPED_TRACE(indexed);
    spec.indexFlag = indexed;
    const AviParse p = ParseAvi(Write(BuildAvi(spec).bytes));
    ASSERT_EQ(p.records.size(), 10u);
    for (size_t i = 0; i < p.records.size(); ++i) {
      const SP_FRAME_INFO& f = p.records[i].frame;
      if (f.frameType == 1) {
        EXPECT_EQ(f.encodeType, 3u);
        EXPECT_EQ(f.frameSubType, indexed && !spec.chunks[i].key ? 1u : 0u);
      } else {
        EXPECT_EQ(f.encodeType, 16u);  // a handler of 0
      }
    }
  }
}

// Writers mark a dropped or delayed picture with an empty chunk: it holds no frame, in
// the index or walking, and in the stream.
TEST_F(AviFileTest, EmptyChunksAreNoFrames) {
  AviFileSpec spec = SmallSpec();
  spec.chunks.insert(spec.chunks.begin() + 1, AviChunkSpec{"00dc", {}, false, true});
  spec.chunks.insert(spec.chunks.begin() + 1, AviChunkSpec{"01wb", {}, true, true});
  for (bool indexed : {true, false}) {
    spec.indexFlag = indexed;
    const AviFile f = BuildAvi(spec);
    const AviParse p = ParseAvi(Write(f.bytes));
    ASSERT_EQ(p.records.size(), spec.chunks.size() - 2) << indexed;
    EXPECT_EQ(p.records[1].index.frameOffset, f.chunkOffsets[3]);
    EXPECT_EQ(p.records[1].frame.frameSeq, 1u);  // the empty audio chunk took no number
    EXPECT_EQ(p.records[2].frame.frameSeq, 2u);
  }
}

// A file flagged as indexed whose index is missing or unusable still has its chunks.
TEST_F(AviFileTest, FlaggedFileWithoutAUsableIndexIsWalked) {
  AviFileSpec spec = SmallSpec();
  spec.writeIndex = false;
  const AviFile noIndex = BuildAvi(spec);
  spec.writeIndex = true;
  AviFile emptyIndex = BuildAvi(spec);
  SetLe32(&emptyIndex.bytes, emptyIndex.indexAt + 4, 0);
  AviFile otherChunk = BuildAvi(spec);
  otherChunk.bytes[otherChunk.indexAt] = 'X';
  for (const AviFile* f :
       {&noIndex, static_cast<const AviFile*>(&emptyIndex), static_cast<const AviFile*>(&otherChunk)}) {
    const AviParse p = ParseAvi(Write(f->bytes));
    EXPECT_EQ(p.result, SP_OK);
    ASSERT_EQ(p.records.size(), spec.chunks.size());
    for (size_t i = 0; i < spec.chunks.size(); ++i)
      EXPECT_EQ(p.records[i].index.frameOffset, f->chunkOffsets[i]);
  }
}

TEST_F(AviFileTest, IndexEntriesBeyondTheFileOrPointingBack) {
  AviFileSpec spec = SmallSpec();
  AviFile f = BuildAvi(spec);
  SetLe32(&f.bytes, f.entryOffsets[3] + 8, 0x7FFFFFF0);  // entry 3 points far beyond the file
  SetLe32(&f.bytes, f.entryOffsets[6] + 8, 4);           // entry 6 points back to the first chunk
  const AviParse p = ParseAvi(Write(f.bytes));
  ASSERT_EQ(p.result, SP_OK);
  ASSERT_EQ(p.records.size(), spec.chunks.size() - 1);  // the entry that points back is not reported
  EXPECT_EQ(p.records[3].frame.frameStatus, 2u);
  EXPECT_TRUE(p.records[3].bytes.empty());
  for (size_t i = 0; i < p.records.size(); ++i) {
    if (i != 3) {
      EXPECT_EQ(p.records[i].frame.frameStatus, 0u) << i;
    }
  }
  EXPECT_EQ(p.records[6].index.frameOffset, f.chunkOffsets[7]);
}

// Sizes a damaged or hostile file may claim: each parse ends, reads nothing it was not
// given (ASan), and reports every record with bytes equal to the file's.
TEST_F(AviFileTest, DamagedSizesNeverReadOutOfBoundsOrLoop) {
  const AviFileSpec spec = SmallSpec();
  const AviFile good = BuildAvi(spec);
  AviFileSpec walkSpec = spec;
  walkSpec.indexFlag = false;
  const AviFile walk = BuildAvi(walkSpec);
  struct Case {
    const char* name;
    const AviFile* base;
    u64 at;  // where a u32 is patched; ~0 for none
    u32 value;
    u64 cutTo;  // the file's length afterwards; 0 keeps it
    s32 result;
    size_t records;  // ~0: any number
  };
  const u64 kNone = ~0ull;
  const size_t kAny = ~size_t{0};
  const size_t n = spec.chunks.size();
  const Case cases[] = {
      {"header list size beyond the file", &good, 16, 0x7FFFFFF0, 0, SP_ERR_NO_STRUCTURE, 0},
      {"header list size below the main header", &good, 16, 60, 0, SP_ERR_NO_STRUCTURE, 0},
      {"header list size 0xFFFFFFFF", &good, 16, 0xFFFFFFFF, 0, SP_ERR_NO_STRUCTURE, 0},
      {"movi list renamed: the search ends at the end of the file", &good, good.moviAt + 8, 0x6E6F6E65, 0,
       SP_ERR_NO_STRUCTURE, 0},
      {"movi preceded by a chunk of size 0xFFFFFFF8", &good, good.moviAt + 4, 0xFFFFFFF8, 0, SP_OK, kAny},
      {"movi size beyond the file: idx1 is walked as a chunk", &walk, walk.moviAt + 4, 0x7FFFFFF0, 0, SP_OK,
       n + 1},
      {"movi size 0: walked to the end of the file", &walk, walk.moviAt + 4, 0, 0, SP_OK, n + 1},
      {"chunk size beyond the file while walking", &walk, walk.chunkOffsets[4] + 4, 0x7FFFFFF0, 0, SP_OK, 5},
      {"chunk size 0xFFFFFFF8 while walking", &walk, walk.chunkOffsets[4] + 4, 0xFFFFFFF8, 0, SP_OK, 5},
      {"chunk size 0x80000000 while walking", &walk, walk.chunkOffsets[4] + 4, 0x80000000, 0, SP_OK, 5},
      {"entry length 0xFFFFFFF8", &good, good.entryOffsets[2] + 12, 0xFFFFFFF8, 0, SP_OK, n},
      {"idx1 size beyond the file", &good, good.indexAt + 4, 0x7FFFFFF0, 0, SP_OK, n},
      {"idx1 size not a multiple of 16", &good, good.indexAt + 4, 16 * 3 + 7, 0, SP_OK, 3},
      {"file ends inside movi", &walk, kNone, 0, walk.chunkOffsets[6] + 20, SP_OK, 7},
      {"file ends inside movi, index flag set", &good, kNone, 0, good.chunkOffsets[6] + 20, SP_OK, 7},
      {"file ends inside the index", &good, kNone, 0, good.entryOffsets[4] + 9, SP_OK, 4},
      {"file ends inside the header list", &good, kNone, 0, 100, SP_ERR_NO_STRUCTURE, 0},
      {"file ends before the header list", &good, kNone, 0, 14, SP_ERR_NO_STRUCTURE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> bytes = c.base->bytes;
    if (c.at != kNone) SetLe32(&bytes, c.at, c.value);
    if (c.cutTo != 0) bytes.resize(c.cutTo);
    const AviParse p = ParseAvi(Write(bytes));
    EXPECT_EQ(p.result, c.result);
    if (c.records != kAny) {
      EXPECT_EQ(p.records.size(), c.records);
    }
    for (const AviRecord& r : p.records) {
      EXPECT_TRUE(IsKnownFrameStatus(r.frame.frameStatus));
      EXPECT_GE(r.progress, 0);
      EXPECT_LE(r.progress, 100);
      if (r.frame.frameStatus == 0) {
        EXPECT_EQ(r.bytes, Slice(bytes, r.index.frameOffset, r.frame.frameLength));
      } else {
        EXPECT_TRUE(r.bytes.empty());
      }
    }
  }
}

// Reads that come back short are joined; a file that ends early yields no stale bytes.
TEST_F(AviFileTest, ShortReadsAreJoinedOrDetected) {
  const AviFileSpec spec = SmallSpec();
  const AviFile f = BuildAvi(spec);
  const std::string path = Write(f.bytes);
  const AviParse whole = ParseAvi(path);
  {
    ScopedReadFault fault(path, ScopedReadFault::Kind::kPieces, 5);
    const AviParse pieces = ParseAvi(path);
    ASSERT_EQ(pieces.records.size(), whole.records.size());
    for (size_t i = 0; i < whole.records.size(); ++i)
      EXPECT_EQ(pieces.records[i].line, whole.records[i].line);
  }
  {
    // The reads end inside chunk 6, though the file's size says otherwise: the index
    // cannot be read, the chunks are walked, and chunk 6 has no bytes to hand out.
    ScopedReadFault fault(path, ScopedReadFault::Kind::kEndAt, f.chunkOffsets[6] + 20);
    const AviParse cut = ParseAvi(path);
    ASSERT_EQ(cut.records.size(), 7u);
    for (size_t i = 0; i < cut.records.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(cut.records[i].frame.frameStatus, i < 6 ? 0u : 2u);
      EXPECT_EQ(cut.records[i].bytes.empty(), i >= 6);
    }
  }
}

TEST_F(AviFileTest, GetFrameDataReturnsTheFileBytes) {
  const AviFile f = BuildAvi(SmallSpec());
  CAviFile parser;
  const AviParse p = ParseAvi(Write(f.bytes), &parser);
  ASSERT_EQ(p.records.size(), 10u);
  for (const AviRecord& r : p.records) {
    SP_INDEX_INFO index = r.index;
    SP_FRAME_INFO frame = r.frame;
    ASSERT_EQ(parser.GetFrameData(&index, &frame), SP_OK);
    EXPECT_EQ(std::vector<u8>(frame.pFrame, frame.pFrame + frame.frameLength), r.bytes);
    EXPECT_EQ(frame.pPayload, frame.pFrame + 8);
  }
  SP_INDEX_INFO beyond = p.records[0].index;
  SP_FRAME_INFO frame = p.records[0].frame;
  beyond.frameOffset = f.bytes.size() - 4;
  beyond.payloadOffset = beyond.frameOffset + 8;
  EXPECT_NE(parser.GetFrameData(&beyond, &frame), SP_OK);
}

TEST_F(AviFileTest, StopBeforeMoviAndProgressOfTheIndex) {
  const std::string path = Write(BuildAvi(SmallSpec()).bytes);
  CAviFile stopped;
  stopped.Stop();
  EXPECT_EQ(ParseAvi(path, &stopped).result, -1);
  const AviParse p = ParseAvi(path);
  ASSERT_EQ(p.records.size(), 10u);
  for (size_t i = 0; i < p.records.size(); ++i)
    EXPECT_EQ(p.records[i].progress, static_cast<s32>((i + 1) * 10));
}

// Through SP_OpenFileIndex: the registry's "AVI " row chooses the file parser.
TEST_F(AviFileTest, IndexedThroughTheLibrary) {
  const AviFile f = BuildAvi(SmallSpec());
  const FileIndexRun run = IndexFile(Write(f.bytes));
  ASSERT_TRUE(run.opened);
  EXPECT_TRUE(run.ended);
  EXPECT_TRUE(run.problems.empty()) << JoinLines(run.problems);
  ASSERT_EQ(run.records.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(run.records[i].index.frameOffset, f.chunkOffsets[i]);
}

}  // namespace
}  // namespace jqtest
