// The file index agrees with a stream handle fed the same bytes in one block,
// also where a damaged length made the index's view join far more than its frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streamparser/core/limits.h"
#include "tests/streamparser/core/library_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zrav_writer.h"

namespace {

using namespace jqtest;

constexpr u32 kKeyFrameBytes = 600000;

struct Recording {
  std::vector<u8> bytes;
  std::vector<u64> frameOffsets;
  u64 brokenOffset = 0;
  u64 brokenLength = 0;  // what its header claims
  u64 keyFrameOffset = 0;
};

// A few frames, one whose length had bit 20 flipped (its header checksum still that of
// the true header), about a megabyte of frames, a 600000-byte key frame, a few more.
Recording DamagedLengthThenBigKeyFrame() {
  ZravStreamOptions options;
  options.audio = false;
  options.gopLength = 1000;
  options.deltaFrameBytes = 20000;
  ZravStreamBuilder b(options);
  b.AppendVideo(3);

  ZravFrameSpec broken = b.NextVideoSpec();
  broken.payload.resize(8000, 0x01);
  const std::vector<u8> intact = BuildZravFrame(broken);
  broken.length = static_cast<s32>(intact.size() ^ (1u << 20));
  broken.headerChecksum = intact[23];
  Recording r;
  r.brokenOffset = b.TotalBytes();
  r.brokenLength = static_cast<u64>(*broken.length);
  b.Append(broken);

  while (b.TotalBytes() < r.brokenOffset + 1000000) b.AppendVideo(1);
  ZravFrameSpec key = b.NextVideoSpec();
  key.kind = kZravKindI;
  key.exts = {ZravExtSize80(0, 352, 288), ZravExtVideo81(2, 25)};
  key.payload.resize(kKeyFrameBytes - kZravHeaderSize - kZravTrailerSize - 8);
  for (size_t i = 0; i < key.payload.size(); ++i) key.payload[i] = static_cast<u8>(i % 61);  // no letters
  r.keyFrameOffset = b.TotalBytes();
  b.Append(key);
  b.AppendVideo(5);
  r.frameOffsets = b.FrameOffsets();
  r.bytes = b.Take();
  return r;
}

TEST(FileIndex, FrameAfterADamagedLengthIsIndexedAsAStreamHandleSeesIt) {
  const Recording r = DamagedLengthThenBigKeyFrame();
  // The broken frame straddles the first block's end, and its claimed length fits the
  // index's capacity, so the index joins all of it once the next block is in. The key frame
  // starts inside that extent and, counted from the broken frame, ends past a capacity.
  ASSERT_LT(r.brokenOffset, sp_limits::kFileBlockBytes);
  ASSERT_LE(r.brokenLength, sp_limits::kMaxFrameBytes);
  ASSERT_LT(r.keyFrameOffset, r.brokenOffset + r.brokenLength);
  ASSERT_GT(r.keyFrameOffset + kKeyFrameBytes - r.brokenOffset, sp_limits::kMaxFrameBytes);

  TempDir dir;
  ASSERT_TRUE(dir.ok());
  coretest::FileIndexRun file;
  ASSERT_TRUE(file.Run(dir.Write("damaged.zrav", r.bytes)));
  const coretest::StreamRun stream = coretest::RunStream(r.bytes, sp_limits::kFileBlockBytes);
  ASSERT_EQ(stream.result, SP_OK);

  std::vector<std::string> fileLines;
  for (const coretest::IndexedFrame& f : file.frames) fileLines.push_back(f.line);
  EXPECT_EQ(JoinLines(fileLines), JoinLines(stream.lines));
  ASSERT_EQ(file.frames.size(), r.frameOffsets.size());
  bool keyFrameFound = false;
  for (size_t i = 0; i < file.frames.size(); ++i) {
    EXPECT_EQ(file.frames[i].index.frameOffset, r.frameOffsets[i]) << i;
    if (r.frameOffsets[i] != r.keyFrameOffset) continue;
    keyFrameFound = true;
    EXPECT_NE(file.frames[i].line.find("fl=600000 "), std::string::npos) << file.frames[i].line;
    EXPECT_NE(file.frames[i].line.find(" status=0 "), std::string::npos) << file.frames[i].line;
  }
  EXPECT_TRUE(keyFrameFound);
}

// The four 0xFF bytes parsed after the last block are not the file's: no record reaches
// into them, not even a searched frame whose trailer the file cuts inside its length field.
TEST(FileIndex, RecordsEndAtTheFileEnd) {
  ZravStreamOptions options;
  options.audio = false;
  ZravStreamBuilder b(options);
  b.AppendVideo(3);
  ZravFrameSpec last = b.NextVideoSpec();
  last.damage = ZravDamage::kZeroLength;  // untrusted header: its end is searched
  b.Append(last);
  std::vector<u8> bytes = b.Take();
  for (size_t cut : {1, 2, 3, 4}) {
    SCOPED_TRACE(cut);
    const std::vector<u8> file(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(cut));
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    coretest::FileIndexRun run;
    ASSERT_TRUE(run.Run(dir.Write("cut.zrav", file)));
    ASSERT_FALSE(run.frames.empty());
    for (const coretest::IndexedFrame& f : run.frames) {
      EXPECT_LE(f.index.frameOffset + f.length, file.size()) << f.line;
      EXPECT_TRUE(f.bytes == std::vector<u8>(file.begin() + static_cast<std::ptrdiff_t>(f.index.frameOffset),
                                             file.begin() + static_cast<std::ptrdiff_t>(f.index.frameOffset +
                                                                                        f.bytes.size())))
          << f.line;
    }
  }
}

}  // namespace
