// Time range from the head and tail of ZRAV files written by the fixture writer.
#include "plugin/time_range_scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "streamparser/core/calendar.h"
#include "tests/support/avi_writer.h"
#include "tests/support/h264_sample.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zrav_writer.h"

namespace {

using namespace jqtest;

constexpr u32 kT = 1499080237;  // 2017-07-03 11:10:37 UTC, the writer's default start
constexpr u32 kBlock = 65536;

ZravStreamOptions SmallFrames(bool audio = false) {
  ZravStreamOptions o;
  o.audio = audio;
  o.keyFrameBytes = 1500;
  o.deltaFrameBytes = 400;
  return o;
}

// A frame outside the writer's clock, with its own date.
ZravFrameSpec VideoFrame(u8 kind, u32 sequence, u32 dateTime, size_t payloadBytes) {
  ZravFrameSpec s;
  s.kind = kind;
  s.sequence = sequence;
  s.dateTime = dateTime;
  s.payload.assign(payloadBytes, 0x5A);
  return s;
}

struct Scanned {
  bool reported = false;
  u32 start = 0;
  u32 end = 0;
  u64 bytesRead = 0;
};

Scanned Scan(const std::string& path) {
  std::atomic<s32> stop{0};
  CTimeRangeScan scan(&stop);
  Scanned r;
  r.reported = scan.Run(path.c_str(), &r.start, &r.end);
  r.bytesRead = scan.BytesRead();
  return r;
}

TEST(TimeRangeScan, FindsFirstKeyFrameAndLastDatedVideoFrame) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* name;
    u32 videoFrames;
    bool audio;
  } cases[] = {
      {"short.zrav", 60, false},  // under one block: the tail pass reads the whole file once
      {"long.zrav", 2000, true},  // many blocks, audio last
      {"exact.zrav", 0, false},   // filled below to exactly two blocks
  };
  for (const Case& c : cases) {
    ZravStreamBuilder b(SmallFrames(c.audio));
    u32 frames = c.videoFrames;
    if (frames == 0) {
      // Pad with garbage so the size is exactly 2 x 64 KiB.
      b.AppendVideo(100);
      frames = 100;
      ASSERT_LT(b.TotalBytes(), 2u * kBlock);
      b.AppendGarbage(2 * kBlock - b.TotalBytes());
    } else {
      b.AppendVideo(frames);
    }
    const std::string path = dir.Write(c.name, b.Take());
    const Scanned r = Scan(path);
    EXPECT_TRUE(r.reported) << c.name;
    EXPECT_EQ(r.start, kT) << c.name;
    EXPECT_EQ(r.end, kT + (frames - 1) / 25) << c.name;
  }
}

TEST(TimeRangeScan, LastDatedVideoFrameFarFromTheEnd) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const u32 lastDate = ZravPackDate(2017, 7, 3, 12, 0, 0);
  const u32 lastTime = CalendarToSeconds(2017, 7, 3, 12, 0, 0);
  // undatedTail: bytes after the last dated frame. 45536 makes that 40000-byte frame
  // straddle the first tail window's start; the others put it wholly inside a farther window.
  for (u32 undatedTail : {45536u, 3 * kBlock + 100, 5 * kBlock}) {
    ZravStreamBuilder b(SmallFrames());
    b.AppendVideo(300);
    b.Append(VideoFrame(kZravKindP, 300, lastDate, 40000));
    // The tail: audio frames (dated, but not video) and undated video, then garbage.
    ZravFrameSpec audio;
    audio.kind = kZravKindAudio;
    audio.dateTime = lastDate;
    audio.payload.assign(300, 1);
    b.Append(audio);
    b.Append(VideoFrame(kZravKindP, 301, 0, 500));  // date 0: month 0, not a valid date
    b.AppendGarbage(undatedTail - static_cast<u32>(b.TotalBytes() - b.FrameOffsets()[300] - 40032));
    const std::string path = dir.Write("tail.zrav", b.Take());
    const Scanned r = Scan(path);
    EXPECT_TRUE(r.reported);
    EXPECT_EQ(r.start, kT) << undatedTail;
    EXPECT_EQ(r.end, lastTime) << undatedTail;
  }
}

TEST(TimeRangeScan, NothingUsableGivesZeros) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ZravStreamBuilder audioOnly(SmallFrames(true));
  for (u32 i = 0; i < 50; ++i) {
    ZravFrameSpec a;
    a.kind = kZravKindAudio;
    a.sequence = i;
    a.dateTime = ZravPackDate(2017, 7, 3, 11, 10, 37);
    a.payload.assign(320, 3);
    audioOnly.Append(a);
  }
  ZravStreamBuilder garbage;
  garbage.AppendGarbage(3 * kBlock + 17);
  ZravStreamBuilder deltaOnly(SmallFrames());
  for (u32 i = 0; i < 20; ++i)
    deltaOnly.Append(VideoFrame(kZravKindP, i, ZravPackDate(2017, 7, 3, 11, 10, 37), 400));

  const std::string paths[] = {dir.Write("audio.zrav", audioOnly.Take()),
                               dir.Write("garbage.bin", garbage.Take()),
                               dir.Write("delta.zrav", deltaOnly.Take()), dir.Write("empty.zrav", {})};
  for (const std::string& path : paths) {
    const Scanned r = Scan(path);
    EXPECT_TRUE(r.reported) << path;
    EXPECT_EQ(r.start, 0u) << path;
    EXPECT_EQ(r.end, 0u) << path;
  }
}

TEST(TimeRangeScan, UndatedKeyFrameGivesWhatTheConversionGives) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ZravStreamBuilder b(SmallFrames());
  b.Append(VideoFrame(kZravKindI, 0, 0, 1000));  // 2000-00-00 00:00:00
  b.Append(VideoFrame(kZravKindP, 1, ZravPackDate(2017, 7, 3, 11, 10, 40), 400));
  const Scanned r = Scan(dir.Write("undated_key.zrav", b.Take()));
  EXPECT_TRUE(r.reported);
  EXPECT_EQ(r.start, CalendarToSeconds(2000, 0, 0, 0, 0, 0));
  EXPECT_EQ(r.end, kT + 3);
}

TEST(TimeRangeScan, MissingFileIsNotReported) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  EXPECT_FALSE(Scan(dir.Path("missing.zrav")).reported);
  std::atomic<s32> stop{0};
  CTimeRangeScan scan(&stop);
  u32 start = 1, end = 1;
  EXPECT_FALSE(scan.Run(nullptr, &start, &end));
}

TEST(TimeRangeScan, TailWithoutDatesIsReadABoundedNumberOfTimes) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const u32 keyTime = kT;
  struct Case {
    const char* name;
    bool framed;  // undated frames, else garbage
    double maxReadsPerByte;
  } cases[] = {{"undated_frames.zrav", true, 3.5}, {"garbage_tail.zrav", false, 11.0}};
  for (const Case& c : cases) {
    ZravStreamBuilder b(SmallFrames());
    b.Append(VideoFrame(kZravKindI, 0, ZravPackDate(2017, 7, 3, 11, 10, 37), 1500));
    if (c.framed) {
      for (u32 i = 1; b.TotalBytes() < 4u * 1048576; ++i) b.Append(VideoFrame(kZravKindP, i, 0, 3000));
    } else {
      b.AppendGarbage(4u * 1048576);
    }
    const u64 size = b.TotalBytes();
    const Scanned r = Scan(dir.Write(c.name, b.Take()));
    EXPECT_TRUE(r.reported) << c.name;
    EXPECT_EQ(r.start, keyTime) << c.name;
    EXPECT_EQ(r.end, keyTime) << c.name << ": the key frame at the head is the last dated video";
    // Rereading to the end on every pass would read each byte about size / 128 KiB times (32 here).
    EXPECT_LE(static_cast<double>(r.bytesRead), c.maxReadsPerByte * static_cast<double>(size)) << c.name;
  }
}

// A pre-allocated recording: frames at the head, then a long zeroed tail. The
// tail is read about once, not once per 64 KiB step back from the end.
TEST(TimeRangeScan, AZeroedTailIsReadAboutOnce) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ZravStreamBuilder b(SmallFrames(true));
  b.AppendVideo(100);  // 11:10:37 - 11:10:40
  const std::string path = dir.Write("preallocated.zrav", b.Take());
  const u64 size = 64u << 20;
  std::error_code ec;
  std::filesystem::resize_file(path, size, ec);
  ASSERT_FALSE(ec);
  const Scanned r = Scan(path);
  EXPECT_TRUE(r.reported);
  EXPECT_EQ(r.start, kT);
  EXPECT_EQ(r.end, kT + 3);
  EXPECT_LE(static_cast<double>(r.bytesRead), 1.25 * static_cast<double>(size));
}

// Formats whose records never carry a date end the scan early with the range a whole
// reading gives: an AVI at its first key frame (the start its undated fields convert to,
// no end), a format without a stream parser after the block that names it (no range).
TEST(TimeRangeScan, FormatsWithoutDatesAreNotReadToTheEnd) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  AviFileSpec avi;  // H.264 pictures, so its first key frame is seen at once
  for (size_t i = 0; i < 3000; ++i) {
    const SampleFrame& f = SampleVideoFrames().at(i % SampleVideoFrames().size());
    avi.chunks.push_back({"00dc", f.bytes, f.key, true});
  }
  const std::vector<u8> aviBytes = BuildAvi(avi).bytes;
  ASSERT_GT(aviBytes.size(), 16u * kBlock);
  std::vector<u8> mp4 = {0, 0, 0, 24, 'f', 't', 'y', 'p'};
  mp4.resize(40u * kBlock, 0x11);
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    u32 start;
  };
  const Case cases[] = {{"undated.avi", aviBytes, CalendarToSeconds(0, 0, 0, 0, 0, 0)},
                        {"no_parser.mp4", mp4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scanned r = Scan(dir.Write(c.name, c.bytes));
    EXPECT_TRUE(r.reported);
    EXPECT_EQ(r.start, c.start);
    EXPECT_EQ(r.end, 0u);
    EXPECT_LE(r.bytesRead, 2u * kBlock);
  }
}

TEST(TimeRangeScan, StopEndsTheScanWithinOneBlock) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ZravStreamBuilder b(SmallFrames());
  b.Append(VideoFrame(kZravKindI, 0, ZravPackDate(2017, 7, 3, 11, 10, 37), 1500));
  b.AppendGarbage(2u * 1048576);
  const std::string path = dir.Write("stop.zrav", b.Take());
  for (int stopAfter : {1, 2, 5}) {
    std::atomic<s32> stop{0};
    CTimeRangeScan scan(&stop);
    int blocks = 0;
    scan.SetBlockHook([&](u64) {
      if (++blocks == stopAfter) stop = 1;
    });
    u32 start = 0, end = 0;
    EXPECT_FALSE(scan.Run(path.c_str(), &start, &end)) << "a stopped scan is not reported";
    EXPECT_EQ(blocks, stopAfter);
    EXPECT_LE(scan.BytesRead(), static_cast<u64>(stopAfter) * kBlock);
  }
}

TEST(TimeRangeScan, FileOf4GiBAndMoreUses64BitBounds) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("big.zrav");
  const u64 size = (4ull << 30) + 100000;  // the low 32 bits alone would say 100000

  ZravStreamBuilder head(SmallFrames());
  head.AppendVideo(50);  // 11:10:37 - 11:10:38
  const std::vector<u8> headBytes = head.Take();
  ZravStreamBuilder tail(SmallFrames());
  tail.Append(VideoFrame(kZravKindI, 0, ZravPackDate(2017, 7, 3, 13, 0, 0), 1500));
  tail.Append(VideoFrame(kZravKindP, 1, ZravPackDate(2017, 7, 3, 13, 0, 1), 400));
  const std::vector<u8> tailBytes = tail.Take();
  // 100000 bytes in, dated frames: what a 32-bit tail bound would find.
  ZravStreamBuilder decoy(SmallFrames());
  decoy.Append(VideoFrame(kZravKindP, 60, ZravPackDate(2017, 7, 3, 11, 30, 0), 400));
  const std::vector<u8> decoyBytes = decoy.Take();

  { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
  std::error_code ec;
  std::filesystem::resize_file(path, size, ec);
  ASSERT_FALSE(ec) << "sparse files needed";
  ASSERT_TRUE(jqtest::WriteBytesAt(path, 0, headBytes.data(), headBytes.size()));
  ASSERT_TRUE(jqtest::WriteBytesAt(path, 100000 - decoyBytes.size(), decoyBytes.data(), decoyBytes.size()));
  ASSERT_TRUE(jqtest::WriteBytesAt(path, size - tailBytes.size(), tailBytes.data(), tailBytes.size()));

  const Scanned r = Scan(path);
  EXPECT_TRUE(r.reported);
  EXPECT_EQ(r.start, kT);
  EXPECT_EQ(r.end, CalendarToSeconds(2017, 7, 3, 13, 0, 1));
  EXPECT_LT(r.bytesRead, 4u * kBlock) << "one block at each end";
}

}  // namespace
