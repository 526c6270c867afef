// The plug-in's checked frame fetch: whole frames or nothing, under the read
// faults of a truncated file, a failing disk and reads that come in pieces.
#include "plugin/frame_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/file_faults.h"
#include "tests/streamparser/mp4/mp4_test_util.h"
#include "tests/support/mp4_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using jq_platform::ReadFault;
using jq_platform::ReadFaultKind;

// A file of distinct bytes; entries name ranges of it.
class FrameReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    bytes_.resize(kFileBytes);
    for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<u8>(i * 7 + i / 251);
    path_ = dir_.Write("frames.bin", bytes_);
    ASSERT_FALSE(path_.empty());
  }
  void TearDown() override { jq_platform::ClearReadFaults(); }

  static JQ_INDEX_ENTRY Entry(u64 offset, u32 length) {
    JQ_INDEX_ENTRY e{};
    e.fileOffset = offset;
    e.info.frameLength = length;
    return e;
  }
  bool Holds(CFrameReader& reader, const JQ_INDEX_ENTRY& e) const {
    return std::memcmp(reader.Frame(), bytes_.data() + e.fileOffset, e.info.frameLength) == 0;
  }

  static constexpr size_t kFileBytes = 3u << 20;  // larger than the largest frame
  jqtest::TempDir dir_;
  std::vector<u8> bytes_;
  std::string path_;
};

TEST_F(FrameReaderTest, ReadsWholeFramesAndRefusesWhatIsNotThere) {
  CFrameReader reader;
  EXPECT_EQ(reader.Frame(), nullptr) << "no buffer before the first frame";
  EXPECT_EQ(reader.BufferSize(), kFrameBufferBytes);
  EXPECT_FALSE(reader.Read(Entry(0, 10))) << "nothing open";
  ASSERT_TRUE(reader.Open(path_.c_str()));
  ASSERT_TRUE(reader.Read(Entry(0, 10)));
  EXPECT_NE(reader.Frame(), nullptr);
  EXPECT_EQ(reader.BufferSize(), kFrameBufferBytes);
  struct Case {
    const char* name;
    u64 offset;
    u32 length;
    bool read;
  } cases[] = {
      {"first bytes", 0, 100, true},
      {"empty frame", 500, 0, true},
      {"last bytes of the file", kFileBytes - 64, 64, true},
      {"runs one byte past the end", kFileBytes - 64, 65, false},
      {"starts at the end", kFileBytes, 1, false},
      {"offset near 2^64", ~0ull - 3, 8, false},
      {"longer than the buffer", 1000, kFrameBufferBytes + 1, true},
      {"the largest frame", 7, kMaxFrameBytes, true},
      {"longer than any frame", 0, kMaxFrameBytes + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JQ_INDEX_ENTRY e = Entry(c.offset, c.length);
    ASSERT_EQ(reader.Read(e), c.read);
    if (c.read) {
      EXPECT_TRUE(Holds(reader, e));
    }
  }
  EXPECT_EQ(reader.BufferSize(), kMaxFrameBytes);  // grown once, to the largest frame there is

  // A reader whose first frame is longer than the usual buffer allocates the largest at once.
  CFrameReader fresh;
  ASSERT_TRUE(fresh.Open(path_.c_str()));
  const JQ_INDEX_ENTRY large = Entry(3, kFrameBufferBytes + 10);
  ASSERT_TRUE(fresh.Read(large));
  EXPECT_TRUE(Holds(fresh, large));
  EXPECT_EQ(fresh.BufferSize(), kMaxFrameBytes);
}

TEST_F(FrameReaderTest, AFrameThatComesBackShortIsNotHandedOut) {
  const JQ_INDEX_ENTRY frame = Entry(200000, 50000);
  const u64 inside = frame.fileOffset + 1000;
  const u64 after = frame.fileOffset + frame.info.frameLength;
  struct Case {
    const char* name;
    ReadFault fault;
    bool read;
  } cases[] = {
      {"file ends inside the frame", {ReadFaultKind::kEndAt, inside}, false},
      {"file ends at the frame's start", {ReadFaultKind::kEndAt, frame.fileOffset}, false},
      {"file ends right after the frame", {ReadFaultKind::kEndAt, after}, true},
      {"read error inside the frame", {ReadFaultKind::kErrorAt, inside}, false},
      {"read error at its last byte", {ReadFaultKind::kErrorAt, after - 1}, false},
      {"read error after the frame", {ReadFaultKind::kErrorAt, after}, true},
      {"reads of 7 bytes", {ReadFaultKind::kPieces, 7}, true},
      {"reads of 1 byte", {ReadFaultKind::kPieces, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jq_platform::SetReadFault(path_, c.fault);
    CFrameReader reader;
    ASSERT_TRUE(reader.Open(path_.c_str()));
    // Other bytes in the buffer first, so a frame read short cannot pass for the right one.
    ASSERT_TRUE(reader.Read(Entry(0, 50000)));
    EXPECT_EQ(reader.Read(frame), c.read);
    if (c.read) {
      EXPECT_TRUE(Holds(reader, frame));
    }
    jq_platform::ClearReadFaults();
  }
}

TEST_F(FrameReaderTest, ATruncatedFileIsNoticedAtTheNextRead) {
  CFrameReader reader;
  ASSERT_TRUE(reader.Open(path_.c_str()));
  const JQ_INDEX_ENTRY late = Entry(2u << 20, 4096);
  ASSERT_TRUE(reader.Read(late));
#if defined(_WIN32)
  EXPECT_FALSE(jqtest::CutFileTo(path_, (2u << 20) + 100));
  GTEST_SKIP() << "the system keeps a file open for reading from being cut";
#endif
  ASSERT_TRUE(jqtest::CutFileTo(path_, (2u << 20) + 100));
  EXPECT_FALSE(reader.Read(late));
  EXPECT_TRUE(reader.Read(Entry(0, 4096)));
  reader.Close();
  EXPECT_FALSE(reader.Read(Entry(0, 1)));
}

}  // namespace

// MP4 samples come through the file parser: the reader hands out the prefixed,
// start-coded bytes of the index, never the raw range at the offset; an MP4 whose
// movie box cannot be read gives no frame at all.
TEST(FrameReaderMp4, FramesComeThroughTheFileParser) {
  jqtest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  jqtest::Mp4FileSpec spec;
  spec.tracks = {jqtest::H264Track(4, 12, 2), jqtest::AacTrack(3, 9)};
  const jqtest::Mp4File file = jqtest::BuildMp4(spec);
  const std::string path = jqtest::WriteMp4(dir.Path("f.mp4"), file);
  const jqtest::Mp4Parse parsed = jqtest::ParseMp4(path);
  ASSERT_EQ(parsed.records.size(), 7u);
  CFrameReader reader;
  ASSERT_TRUE(reader.Open(path.c_str()));
  EXPECT_TRUE(reader.FetchesThroughParser());
  for (const jqtest::Mp4Record& r : parsed.records) {
    JQ_INDEX_ENTRY e{};
    e.fileOffset = r.index.frameOffset;
    e.info.frameType = r.frame.frameType;
    e.info.frameSubType = r.frame.frameSubType;
    e.info.encodeType = r.frame.encodeType;
    e.info.frameLength = e.info.payloadLength = r.frame.frameLength;
    ASSERT_TRUE(reader.Read(e));
    EXPECT_EQ(std::vector<u8>(reader.Frame(), reader.Frame() + e.info.frameLength), r.bytes);
  }
  jqtest::Mp4File broken = file;
  jqtest::SetBe32(&broken.bytes, broken.Box("moov") + 4, 0x6D6F6F77);
  const std::string brokenPath = jqtest::WriteMp4(dir.Path("b.mp4"), broken);
  ASSERT_TRUE(reader.Open(brokenPath.c_str()));
  JQ_INDEX_ENTRY e{};
  e.fileOffset = parsed.records[0].index.frameOffset;
  e.info.frameLength = 8;
  EXPECT_FALSE(reader.Read(e));
}
