// Cutting AVI bytes fed in blocks: the header list read when it has come whole,
// every chunk a record with the headers' description, a stream that starts inside
// 'movi' described from its elementary stream, and nothing after 'idx1'. Every
// case gives the same records in every chunking.
#include "streamparser/stream/avi_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/avi_writer.h"
#include "tests/support/golden_file.h"
#include "tests/support/h264_sample.h"
#include "tests/support/record_dump.h"
#include "tests/support/stream_harness.h"

namespace jqtest {
namespace {

const StreamParserFactory kAvi = [] { return new CAVIStream(); };

std::vector<u8> From(const std::vector<u8>& bytes, u64 at) {
  return std::vector<u8>(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
}

// Parses the lines' fields back: enough to look at a few of them by name.
std::string Field(const std::string& line, const std::string& name) {
  const std::string spaced = " " + line;
  const size_t at = spaced.find(" " + name + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 2;
  return spaced.substr(from, spaced.find(' ', from) - from);
}

std::vector<std::string> Lines(const std::string& dump) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from < dump.size()) {
    const size_t end = dump.find('\n', from);
    out.push_back(dump.substr(from, end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return out;
}

// Ten pictures of the committed H.264 sample from picture first (a key frame every 25),
// each followed by a 320-byte audio chunk.
AviFileSpec H264Spec(size_t first = 0) {
  AviFileSpec spec;
  const std::vector<SampleFrame>& video = SampleVideoFrames();
  for (size_t i = first; i < first + 10; ++i) {
    spec.chunks.push_back(AviChunkSpec{"00dc", video.at(i).bytes, video.at(i).key, true});
    spec.chunks.push_back(AviChunkSpec{"01wb", SampleAudioFrames().at(i).bytes, true, true});
  }
  spec.video->scale = 1;
  spec.video->rate = 30;  // the header's rate, not the stream's
  spec.width = 640;
  spec.height = 480;
  spec.audio->handler = AviFourCC("G711");
  spec.audio->sampleSize = 1;
  return spec;
}

TEST(AviStream, TypeIs14) { EXPECT_EQ(CAVIStream().GetType(), 14u); }

TEST(AviStream, WholeFileWithItsHeader) {
  const AviFileSpec spec = H264Spec();
  const AviFile f = BuildAvi(spec);
  const ChunkingResult r = RunEveryChunking(kAvi, f.bytes);
  ASSERT_TRUE(r.ok) << r.message;
  const std::vector<std::string> lines = Lines(r.dump);
  // Every chunk once; the entries of 'idx1' are not chunks.
  ASSERT_EQ(lines.size(), spec.chunks.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(Field(lines[i], "fo"), std::to_string(f.chunkOffsets[i]));
    EXPECT_EQ(Field(lines[i], "str"), "0");
    EXPECT_EQ(Field(lines[i], "status"), "0");
    if (i % 2 == 0) {
      EXPECT_EQ(Field(lines[i], "enc"), "2");
      EXPECT_EQ(Field(lines[i], "rate"), "30");
      EXPECT_NE(lines[i].find(" 640x480 "), std::string::npos);
      // Classified by the elementary-stream parser from the first picture on.
      EXPECT_EQ(Field(lines[i], "sub"), spec.chunks[i].key ? "0" : "1");
    } else {
      EXPECT_EQ(Field(lines[i], "enc"), "14");
      EXPECT_EQ(Field(lines[i], "audio"), "8000/8/1");
    }
  }
  EXPECT_MATCHES_GOLDEN(r.dump, "avi_stream_h264_header.dump");
}

TEST(AviStream, StartedInsideMoviDescribesFromTheElementaryStream) {
  // Pictures 22 to 31: three P pictures, the key frame 25, six P pictures.
  const AviFileSpec spec = H264Spec(22);
  const AviFile f = BuildAvi(spec);
  // From the first chunk on: the first "00dc" ends the header search.
  const ChunkingResult r = RunEveryChunking(kAvi, From(f.bytes, f.chunkOffsets[0]));
  ASSERT_TRUE(r.ok) << r.message;
  const std::vector<std::string> lines = Lines(r.dump);
  ASSERT_EQ(lines.size(), spec.chunks.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    if (i % 2 == 0) {
      const size_t picture = i / 2;
      EXPECT_EQ(Field(lines[i], "seq"), std::to_string(picture + 1));
      if (picture < 3) {
        // No sequence parameter set has come: no parser, no description.
        EXPECT_EQ(Field(lines[i], "enc"), "0");
        EXPECT_NE(lines[i].find(" 0x0 "), std::string::npos);
        continue;
      }
      // The key frame's description, kept for the pictures after it.
      EXPECT_EQ(Field(lines[i], "sub"), picture == 3 ? "0" : "1");
      EXPECT_EQ(Field(lines[i], "enc"), "4");
      EXPECT_EQ(Field(lines[i], "rate"), "25");
      EXPECT_NE(lines[i].find(" 352x288 "), std::string::npos);
    } else {
      EXPECT_EQ(Field(lines[i], "enc"), "16");
      EXPECT_EQ(Field(lines[i], "audio"), "8000/16/1");
    }
  }
}

TEST(AviStream, HeaderListThatHasNotComeWholeYieldsNothingYet) {
  const AviFile f = BuildAvi(H264Spec());
  CLogicData data;
  ASSERT_EQ(data.Alloc(0), SP_OK);
  CAVIStream parser;
  RecordCollector sink(&data);
  const u64 split = f.chunkOffsets[0] - 40;  // inside the header list's stream lists
  ASSERT_EQ(data.SetInput(f.bytes.data(), static_cast<s32>(split)), SP_OK);
  EXPECT_EQ(parser.Parse(&data, &sink), SP_OK);
  EXPECT_TRUE(sink.records.empty());
  EXPECT_FALSE(parser.HeaderParsed());
  // The rest brings the whole list: the header is read and the chunks described by it.
  ASSERT_EQ(data.SetInput(f.bytes.data() + split, static_cast<s32>(f.bytes.size() - split)), SP_OK);
  EXPECT_EQ(parser.Parse(&data, &sink), SP_OK);
  EXPECT_TRUE(parser.HeaderParsed());
  ASSERT_EQ(sink.records.size(), 20u);
  EXPECT_EQ(sink.records[0].width, 640u);
}

// Damaged sizes: each case ends, gives the same records in every chunking and goes on
// behind the damage.
TEST(AviStream, DamagedSizes) {
  AviFileSpec spec;
  spec.chunks = AviChunks(6, 61, 20, 3);
  const AviFile f = BuildAvi(spec);
  struct Case {
    const char* name;
    u64 at;
    u32 value;
    size_t records;
    size_t searched;  // records with status 2
    bool header;      // the header list was taken
  };
  const Case cases[] = {
      {"chunk size 0xFFFFFFF8", f.chunkOffsets[3] + 4, 0xFFFFFFF8, 12, 1, true},
      {"chunk size 0xFFFFFFFF", f.chunkOffsets[3] + 4, 0xFFFFFFFF, 12, 1, true},
      {"chunk size beyond any capacity", f.chunkOffsets[3] + 4, 0x7FFFFFF0, 12, 1, true},
      {"chunk size 0: the next chunk does not follow", f.chunkOffsets[3] + 4, 0, 12, 1, true},
      {"header list size below the main header", 16, 60, 12, 0, false},
      {"header list size beyond the capacity", 16, 0x7FFFFFF0, 12, 0, false},
      {"RIFF size 0 is not looked at", 4, 0, 12, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> bytes = f.bytes;
    SetLe32(&bytes, c.at, c.value);
    const ChunkingResult r = RunEveryChunking(kAvi, bytes);
    EXPECT_TRUE(r.ok) << r.message;
    const std::vector<std::string> lines = Lines(r.dump);
    EXPECT_EQ(lines.size(), c.records);
    size_t searched = 0;
    for (const std::string& line : lines) searched += Field(line, "status") == "2" ? 1 : 0;
    EXPECT_EQ(searched, c.searched);
    ASSERT_FALSE(lines.empty());
    // Without the header the video has no elementary-stream codec in these payloads.
    EXPECT_EQ(Field(lines[0], "enc"), c.header ? "2" : "0");
  }
}

}  // namespace
}  // namespace jqtest
