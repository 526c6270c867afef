// The process's registry recognises every format by its key, also those whose
// parsers are not built yet: their bytes are never cut as ZRAV frames that
// follow. Checked through a stream handle and through SP_OpenFileIndex.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "streamparser/core/sp_api.h"
#include "tests/streamparser/core/library_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zrav_writer.h"

namespace {

std::vector<u8> Bytes(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }
std::vector<u8> Code(u32 c) {
  return {static_cast<u8>(c >> 24), static_cast<u8>(c >> 16), static_cast<u8>(c >> 8), static_cast<u8>(c)};
}
std::vector<u8> Fill(size_t n) { return std::vector<u8>(n, 0x11); }  // forms no key
std::vector<u8> Cat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A "ZR" header (not a key itself) whose length field at +4 reaches the next one, padded to size.
std::vector<u8> ZRHeader(u32 size) {
  std::vector<u8> h = {'Z', 'R', 0x01, 0x02};
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<u8>(size >> (8 * i)));
  h.resize(size, 0x11);
  return h;
}

// 188 bytes starting with the transport sync byte and holding no other 0x47.
std::vector<u8> Packet() {
  std::vector<u8> p = {0x47, 0x1F, 0xFF, 0x10};
  p.resize(188, 0x11);
  return p;
}

constexpr u32 kZravFrames = 4;

std::vector<u8> Zrav() {
  jqtest::ZravStreamOptions options;
  options.audio = false;
  jqtest::ZravStreamBuilder builder(options);
  builder.AppendVideo(kZravFrames);
  return builder.Take();
}

// kOtherFormat: a format with parsers of its own, which never cuts the ZRAV bytes behind its key.
// kParserWithoutFrames: a format with a file parser (and a stream parser, or none) that
// finds none of its frames in these bytes.
// kOwnParser: a format with parsers of its own, which cut these bytes as they see fit.
// kStreamOnly: a format with a stream parser only, which finds none of its frames here.
enum class Seen {
  kZrav,
  kFormatWithoutParser,
  kOtherFormat,
  kParserWithoutFrames,
  kOwnParser,
  kStreamOnly,
  kNothing
};

struct Case {
  const char* what;
  std::vector<u8> bytes;
  Seen seen;
};

std::vector<Case> Cases() {
  const std::vector<u8> zrav = Zrav();
  std::vector<Case> cases = {
      {"ZRAV alone", zrav, Seen::kZrav},
      {"ZRAV, then an MP4 key", Cat({zrav, Bytes("ftyp")}), Seen::kZrav},
      {"one 00 00 01 B6 is not enough", Cat({Code(0x000001B6), Fill(4), zrav}), Seen::kZrav},
      {"one 00 00 01 F0 is not enough", Cat({Code(0x000001F0), Fill(4), zrav}), Seen::kZrav},
      {"a 0x47 byte that starts no packet run", Cat({Packet(), Fill(10), zrav}), Seen::kZrav},
      {"two chained ZR headers", Cat({ZRHeader(40), ZRHeader(60), zrav}), Seen::kZrav},
      {"MP4 before ZRAV", Cat({Fill(4), Bytes("ftyp"), zrav}), Seen::kParserWithoutFrames},
      {"ZRPT", Cat({Bytes("ZRPT"), zrav}), Seen::kOtherFormat},
      {"AVI", Cat({Bytes("RIFF"), Fill(4), Bytes("AVI "), zrav}), Seen::kParserWithoutFrames},
      {"WAV", Cat({Bytes("RIFF"), Fill(4), Bytes("WAVE"), zrav}), Seen::kOwnParser},
      {"HB", Cat({Code(0x000001F2), zrav}), Seen::kStreamOnly},
      {"program stream", Cat({Code(0x000001BA), zrav}), Seen::kFormatWithoutParser},
      {"transport stream key", Cat({Fill(2), Code(0x47000000), zrav}), Seen::kFormatWithoutParser},
      {"three transport packets", Cat({Packet(), Packet(), Packet(), zrav}), Seen::kFormatWithoutParser},
      {"New FC", Cat({Code(0x000001FC), zrav}), Seen::kOtherFormat},
      {"New FD", Cat({Code(0x000001FD), zrav}), Seen::kOtherFormat},
      {"New FA", Cat({Code(0x000001FA), zrav}), Seen::kOtherFormat},
      {"New FB", Cat({Code(0x000001FB), zrav}), Seen::kOtherFormat},
      {"raw MPEG-4", Cat({Code(0x000001B6), Fill(3), Code(0x000001B6), zrav}), Seen::kOwnParser},
      {"ZROld", Cat({Code(0x000001F0), Code(0x000001F0), zrav}), Seen::kOwnParser},
      {"ASF", Cat({Code(0x3026B275), Fill(4), Code(0xA1DCAB8C), zrav}), Seen::kParserWithoutFrames},
      {"CGI key", Cat({Bytes("ZR"), {0, 0}, zrav}), Seen::kOwnParser},
      {"three chained ZR headers", Cat({ZRHeader(40), ZRHeader(60), ZRHeader(16), zrav}), Seen::kOwnParser},
      {"no key at all", Fill(5000), Seen::kNothing},
  };
  return cases;
}

TEST(FormatRows, StreamHandleTellsEachFormatFromBytes) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const coretest::StreamRun run = coretest::RunStream(c.bytes);
    switch (c.seen) {
      case Seen::kZrav:
        EXPECT_EQ(run.result, SP_OK);
        EXPECT_EQ(run.lines.size(), kZravFrames);
        break;
      case Seen::kFormatWithoutParser:
      case Seen::kOtherFormat:
      case Seen::kParserWithoutFrames:
      case Seen::kStreamOnly:
        // Recognised as another format: the data is taken and no ZRAV frame is delivered.
        EXPECT_EQ(run.result, SP_OK);
        EXPECT_TRUE(run.lines.empty()) << jqtest::JoinLines(run.lines);
        break;
      case Seen::kOwnParser:
        EXPECT_EQ(run.result, SP_OK);
        for (const std::string& line : run.lines) EXPECT_EQ(line.find(" str=8 "), std::string::npos) << line;
        break;
      case Seen::kNothing:
        EXPECT_EQ(run.result, SP_ERR_NEED_MORE);
        EXPECT_TRUE(run.lines.empty());
        break;
    }
  }
}

// The same bytes fed in blocks: the choice does not depend on where the blocks end.
TEST(FormatRows, StreamHandleChoosesAlikeInEveryBlockSize) {
  for (const Case& c : Cases()) {
    for (size_t chunk : {1, 7, 65536}) {
      SCOPED_TRACE(testing::Message() << c.what << ", blocks of " << chunk);
      const s32 handle = SP_CreateStream(0);
      ASSERT_NE(handle, 0);
      s32 last = -1;
      size_t records = 0;
      for (size_t from = 0; from < c.bytes.size(); from += chunk) {
        const size_t n = std::min(chunk, c.bytes.size() - from);
        last = SP_InputData(handle, c.bytes.data() + from, static_cast<u32>(n));
        SP_FRAME_INFO rec;
        while (SP_GetOneFrame(handle, &rec) == SP_OK) ++records;
      }
      EXPECT_EQ(SP_Close(handle), 0);
      if (c.seen != Seen::kOwnParser) {
        EXPECT_EQ(records, c.seen == Seen::kZrav ? kZravFrames : 0u);
      }
      if (c.seen == Seen::kNothing) {
        EXPECT_EQ(last, SP_ERR_NEED_MORE);
      }
    }
  }
}

TEST(FormatRows, RecordingBehindALongRunOfZerosIsFound) {
  jqtest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::vector<u8> zeros(3u << 20, 0);  // three probe buffers of bytes in no format
  const std::string path = dir.Write("f.bin", Cat({zeros, Zrav()}));
  coretest::FileIndexRun run;
  ASSERT_TRUE(run.Run(path));
  ASSERT_EQ(run.frames.size(), kZravFrames);
  EXPECT_EQ(run.frames[0].index.frameOffset, zeros.size());
}

TEST(FormatRows, FileIndexOpensOnlyFormatsWithAFileParser) {
  jqtest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write("f.bin", c.bytes);
    coretest::FileIndexRun run;
    const bool opened = run.Run(path);
    EXPECT_EQ(opened, c.seen == Seen::kZrav || c.seen == Seen::kOtherFormat ||
                          c.seen == Seen::kParserWithoutFrames || c.seen == Seen::kOwnParser);
    if (c.seen == Seen::kOtherFormat || c.seen == Seen::kOwnParser) {
      for (const coretest::IndexedFrame& f : run.frames) EXPECT_EQ(f.line.find(" str=8 "), std::string::npos);
    } else if (c.seen == Seen::kParserWithoutFrames) {
      EXPECT_TRUE(run.frames.empty());
      EXPECT_EQ(run.ends, 1);
    } else if (opened) {
      EXPECT_EQ(run.frames.size(), kZravFrames);
      EXPECT_EQ(run.ends, 1);
    }
  }
}

}  // namespace
