// Indexing ZRAV files: CZRAVFile directly and through SP_OpenFileIndex, with
// the index compared against the writer's frame offsets and against the same
// bytes fed through a stream handle.
#include "streamparser/stream/zrav_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/sp_file.h"
#include "streamparser/core/sp_api.h"
#include "tests/streamparser/stream/zrav_harness.h"
#include "tests/support/record_dump.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zrav_writer.h"

namespace {

using namespace jqtest;

constexpr size_t kMiB = 1048576;

struct Indexed {
  SP_INDEX_INFO index;
  u32 status;
  s32 progress;
  std::string line;           // dump line with the index's offsets
  std::string lineNoOffsets;  // the record's fields and byte hashes only
};

Indexed MakeIndexed(const SP_INDEX_INFO& index, const SP_FRAME_INFO& frame, s32 progress) {
  RecordOffsets offsets{static_cast<s64>(index.payloadOffset), static_cast<s64>(index.frameOffset)};
  return {index, frame.frameStatus, progress, DumpRecord(frame, &offsets), DumpRecord(frame)};
}

std::vector<std::string> Lines(const std::vector<Indexed>& records) {
  std::vector<std::string> out;
  for (const Indexed& r : records) out.push_back(r.line);
  return out;
}

// Index of a file through CZRAVFile alone, without probing.
class DirectSink : public IIndexCallBack {
 public:
  s32 OnIndex(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) override {
    records.push_back(MakeIndexed(*index, *frame, 0));
    return 0;
  }
  std::vector<Indexed> records;
};

std::vector<Indexed> IndexDirect(const std::string& path, CZRAVFile* parser, bool stopFirst = false) {
  CSPFile file;
  EXPECT_EQ(file.Open(path.c_str(), 0), 1u);
  DirectSink sink;
  if (stopFirst) parser->Stop();
  EXPECT_EQ(parser->Parse(&file, &sink), SP_OK);
  return sink.records;
}

// Everything a file handle's callback saw.
class IndexRun {
 public:
  static s32 JQ_STDCALL Callback(void* /*analyzer*/, SP_FRAME_INFO* frame, SP_INDEX_INFO* index, s32 progress,
                                 void* user) {
    auto* self = static_cast<IndexRun*>(user);
    size_t count = 0;
    {
      std::lock_guard<std::mutex> guard(self->lock_);
      if (self->ends > 0 || self->closed) self->lateCalls++;
      if (frame == nullptr && index == nullptr) {
        self->ends++;
        self->endProgress = progress;
      } else {
        self->records.push_back(MakeIndexed(*index, *frame, progress));
      }
      count = self->records.size();
      self->changed_.notify_all();
    }
    if (self->onRecord && frame != nullptr) self->onRecord(count);
    return 0;
  }

  // Indexes path and closes the handle after the end call; false when the open failed.
  bool Run(const std::string& path) {
    const s32 handle = SP_OpenFileIndex(path.c_str(), &Callback, this);
    if (handle == 0) return false;
    EXPECT_TRUE(WaitFor([&] { return ends > 0; }));
    EXPECT_EQ(SP_Close(handle), 0);
    return true;
  }

  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(60), pred);
  }

  std::vector<Indexed> records;
  int ends = 0;
  int lateCalls = 0;  // calls after the end call or after SP_Close returned
  bool closed = false;
  s32 endProgress = -1;
  std::function<void(size_t)> onRecord;  // called after each record, outside the lock

  std::mutex lock_;

 private:
  std::condition_variable changed_;
};

// A frame of a given payload size and extension blocks.
ZravFrameSpec Frame(u8 kind, u32 seq, size_t payload, std::vector<ZravExt> exts = {}) {
  ZravFrameSpec s;
  s.kind = kind;
  s.sequence = seq;
  s.dateTime = ZravPackDate(2017, 7, 3, 11, 10, 37);
  s.exts = std::move(exts);
  s.payload.assign(payload, static_cast<u8>(seq * 31 + 7));
  return s;
}

class ZravFileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_;
};

TEST_F(ZravFileTest, OffsetsOfThreeFramesAndTheirBytesReadAgain) {
  std::vector<u8> bytes;
  AppendZravFrame(Frame(kZravKindI, 0, 100, {ZravExtSize80(0, 352, 288), ZravExtVideo81(2, 25)}), &bytes);
  const size_t l1 = bytes.size();
  AppendZravFrame(Frame(kZravKindAudio, 0, 320, {ZravExtAudio83(1, 14, 0)}), &bytes);
  const size_t l2 = bytes.size() - l1;
  AppendZravFrame(Frame(kZravKindP, 1, 60), &bytes);
  const std::string path = dir_.Write("three.zrav", bytes);

  CZRAVFile parser;
  const std::vector<Indexed> records = IndexDirect(path, &parser);
  ASSERT_EQ(records.size(), 3u);
  const u64 starts[] = {0, l1, l1 + l2};
  const u64 extLengths[] = {8, 4, 0};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].status, 0u);
    EXPECT_EQ(records[i].index.frameOffset, starts[i]);
    EXPECT_EQ(records[i].index.payloadOffset, starts[i] + 24 + extLengths[i]);
    // The bytes read back are the frame's.
    SP_INDEX_INFO index = records[i].index;
    SP_FRAME_INFO frame{};
    frame.frameLength = static_cast<u32>((i + 1 < 3 ? starts[i + 1] : bytes.size()) - starts[i]);
    ASSERT_EQ(parser.GetFrameData(&index, &frame), SP_OK);
    EXPECT_EQ(std::memcmp(frame.pFrame, bytes.data() + starts[i], frame.frameLength), 0);
    EXPECT_EQ(frame.pPayload - frame.pFrame, static_cast<std::ptrdiff_t>(24 + extLengths[i]));
  }
}

TEST_F(ZravFileTest, StopBeforeParseDeliversNothing) {
  ZravStreamBuilder b;
  b.AppendVideo(50);
  const std::string path = dir_.Write("stop.zrav", b.Bytes());
  CZRAVFile parser;
  EXPECT_TRUE(IndexDirect(path, &parser, /*stopFirst=*/true).empty());
}

// The 1 MiB read boundary at every kind of place inside a frame: within the
// magic, the header, the extensions, the payload, the trailer, and at its end.
TEST_F(ZravFileTest, FramesAcrossTheReadBoundaryKeepTheirOffsets) {
  const ZravFrameSpec first = Frame(kZravKindI, 0, 1000, {ZravExtSize80(0, 352, 288), ZravExtVideo81(2, 25)});
  const size_t l = BuildZravFrame(first).size();
  for (size_t split : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{23}, size_t{24}, size_t{28}, l - 8,
                       l - 6, l - 4, l - 1, l}) {
    SCOPED_TRACE(testing::Message() << "boundary " << split << " bytes into the frame");
    ZravStreamBuilder b;
    b.AppendGarbage(kMiB - split);
    b.Append(first);
    b.Append(Frame(kZravKindP, 1, 500));
    const std::string path = dir_.Write("split.zrav", b.Bytes());

    CZRAVFile parser;
    const std::vector<Indexed> records = IndexDirect(path, &parser);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].index.frameOffset, kMiB - split);
    EXPECT_EQ(records[1].index.frameOffset, kMiB - split + l);
    // Identical to the same bytes viewed in one piece.
    ZravHarness whole(static_cast<u32>(b.Bytes().size()));
    whole.Feed(b.Bytes());
    EXPECT_EQ(Lines(records), whole.sink.lines);
  }
}

// Frames up to the carry-over capacity are indexed wherever they start: the bytes kept
// behind a large frame that straddles two reads must not overflow the view.
TEST_F(ZravFileTest, LargeFramesAnywhereInTheFileAreIndexed) {
  for (size_t lead : {size_t{0}, size_t{300000}, size_t{1307488}, kMiB - 5, 2 * kMiB + 777}) {
    for (size_t payload : {size_t{900000}, size_t{1300000}, size_t{1500000}}) {
      SCOPED_TRACE(testing::Message() << "large frame of " << payload << " bytes after " << lead);
      ZravStreamBuilder b;
      b.AppendGarbage(lead, 5);
      b.Append(Frame(kZravKindI, 0, payload));
      b.Append(Frame(kZravKindP, 1, 700000));
      b.Append(Frame(kZravKindI, 2, payload));
      b.Append(Frame(kZravKindP, 3, 5000));
      const std::string path = dir_.Write("large.zrav", b.Bytes());

      CZRAVFile parser;
      std::vector<u64> good;
      for (const Indexed& r : IndexDirect(path, &parser)) {
        if (r.status == 0) good.push_back(r.index.frameOffset);
      }
      EXPECT_EQ(good, b.FrameOffsets());
    }
  }
}

// Bytes of a recording with damage in its middle, and the offsets of its good frames.
struct DamagedRecording {
  std::vector<u8> bytes;
  std::vector<u64> goodOffsets;
};

DamagedRecording MakeDamagedRecording(size_t targetBytes) {
  ZravStreamOptions options;
  options.payloadChecksum = kZravSumCrc32;
  ZravStreamBuilder b(options);
  std::vector<bool> good;
  auto appendVideo = [&](u32 n) {
    b.AppendVideo(n);
    good.resize(b.FrameOffsets().size(), true);
  };
  auto appendBad = [&](ZravDamage damage) {
    ZravFrameSpec s = b.NextVideoSpec();
    s.damage = damage;
    b.Append(s);
    good.push_back(false);
  };
  appendVideo(60);
  for (ZravDamage damage : {ZravDamage::kHeaderChecksum, ZravDamage::kPayloadChecksum,
                            ZravDamage::kTrailerMagic, ZravDamage::kTrailerLength, ZravDamage::kZeroLength,
                            ZravDamage::kShortLength, ZravDamage::kHugeLength, ZravDamage::kCut}) {
    appendBad(damage);
    appendVideo(7);
  }
  b.AppendGarbage(5000, 7);
  b.AppendBytes(BuildZravTrailer(1234));
  b.SkipVideoSequence(3);
  while (b.TotalBytes() < targetBytes) appendVideo(25);
  DamagedRecording out;
  out.bytes = b.Take();
  for (size_t i = 0; i < good.size(); ++i) {
    if (good[i]) out.goodOffsets.push_back(b.FrameOffsets()[i]);
  }
  return out;
}

TEST_F(ZravFileTest, DamageCostsOnlyTheDamagedFrames) {
  const DamagedRecording rec = MakeDamagedRecording(3 * kMiB + 12345);
  const std::string path = dir_.Write("damaged.zrav", rec.bytes);
  CZRAVFile parser;
  std::vector<u64> goodIndexed;
  for (const Indexed& r : IndexDirect(path, &parser)) {
    if (r.status == 0) goodIndexed.push_back(r.index.frameOffset);
  }
  EXPECT_EQ(goodIndexed, rec.goodOffsets);
}

// The file index and a stream handle fed in 64 KiB blocks see the same records.
TEST_F(ZravFileTest, FileIndexEqualsStreamHandleRecords) {
  const DamagedRecording rec = MakeDamagedRecording(5 * kMiB);
  const std::string path = dir_.Write("compare.zrav", rec.bytes);
  IndexRun run;
  ASSERT_TRUE(run.Run(path));
  EXPECT_EQ(run.ends, 1);
  EXPECT_EQ(run.lateCalls, 0);
  EXPECT_EQ(run.endProgress, 100);
  ASSERT_GT(run.records.size(), 100u);

  // Progress never falls and stays within 0..100.
  s32 last = 0;
  for (const Indexed& r : run.records) {
    EXPECT_GE(r.progress, last);
    EXPECT_LE(r.progress, 100);
    last = r.progress;
  }
  EXPECT_GT(last, 50);

  // With the stream offsets: the byte view of a stream handle, 64 KiB at a time.
  EXPECT_EQ(JoinLines(Lines(run.records)), JoinLines(DumpZrav(rec.bytes, 64 * 1024)));

  // Without offsets: the stream handle itself.
  const s32 handle = SP_CreateStream(0);
  ASSERT_NE(handle, 0);
  std::vector<std::string> streamLines;
  for (size_t at = 0; at < rec.bytes.size(); at += 64 * 1024) {
    const u32 n = static_cast<u32>(std::min<size_t>(64 * 1024, rec.bytes.size() - at));
    SP_InputData(handle, rec.bytes.data() + at, n);
    SP_FRAME_INFO frame{};
    while (SP_GetOneFrame(handle, &frame) == SP_OK) streamLines.push_back(DumpRecord(frame));
  }
  EXPECT_EQ(SP_Close(handle), 0);
  std::vector<std::string> fileLines;
  for (const Indexed& r : run.records) fileLines.push_back(r.lineNoOffsets);
  EXPECT_EQ(JoinLines(fileLines), JoinLines(streamLines));
}

TEST_F(ZravFileTest, FirstFrameAtOffset100) {
  ZravStreamBuilder b;
  b.AppendBytes(std::vector<u8>(100, 0x11));
  b.AppendVideo(30);
  const std::string path = dir_.Write("at100.zrav", b.Bytes());
  IndexRun run;
  ASSERT_TRUE(run.Run(path));
  ASSERT_FALSE(run.records.empty());
  EXPECT_EQ(run.records[0].index.frameOffset, 100u);
  std::vector<u64> offsets;
  for (const Indexed& r : run.records) offsets.push_back(r.index.frameOffset);
  EXPECT_EQ(offsets, b.FrameOffsets());
  EXPECT_EQ(run.ends, 1);
}

TEST_F(ZravFileTest, OnlyKeyAcrossTwoProbeReads) {
  // "ZR" ends the first 1048573-byte probe read, "AV" starts the second.
  ZravStreamBuilder b;
  b.AppendBytes(std::vector<u8>(1048571, 0x11));
  b.AppendVideo(5);
  const std::string path = dir_.Write("straddle.zrav", b.Bytes());
  IndexRun run;
  ASSERT_TRUE(run.Run(path));
  ASSERT_FALSE(run.records.empty());
  EXPECT_EQ(run.records[0].index.frameOffset, 1048571u);
  EXPECT_EQ(run.records.size(), b.FrameOffsets().size());
}

// A file that begins with the last bytes of a key of a format without a file
// parser (01 BA) is still probed as what it is.
TEST_F(ZravFileTest, FileStartingWith01BAIsRecognised) {
  ZravStreamBuilder b;
  b.AppendBytes({0x01, 0xBA});
  b.AppendVideo(5);
  const std::string path = dir_.Write("01ba.zrav", b.Bytes());
  IndexRun run;
  ASSERT_TRUE(run.Run(path));
  EXPECT_EQ(run.records.size(), b.FrameOffsets().size());
}

TEST_F(ZravFileTest, EmptyAndMissingFilesOpenNothing) {
  IndexRun run;
  EXPECT_FALSE(run.Run(dir_.Write("empty.zrav", {})));
  EXPECT_FALSE(run.Run(dir_.Path("missing.zrav")));
  EXPECT_TRUE(run.records.empty());
  EXPECT_EQ(run.ends, 0);
}

// One flipped bit in the length of an audio frame near the end of a 10 s recording: a
// length that runs past the end of the file costs that frame alone (status 2), and every
// other frame is indexed at its offset. Bit 9 keeps the frame inside the file, bit 21
// makes it larger than any frame; 14 to 20 run past the end.
TEST_F(ZravFileTest, FlippedLengthBitNearTheEndCostsOnlyThatFrame) {
  for (u8 bit : {9, 14, 17, 20, 21}) {
    SCOPED_TRACE(testing::Message() << "bit " << int{bit});
    const FlippedLengthRecording rec = MakeFlippedLengthRecording(10000, 400, bit);
    const std::string path = dir_.Write("flipped.zrav", rec.bytes);
    IndexRun run;
    ASSERT_TRUE(run.Run(path));
    std::vector<u64> good;
    std::vector<u64> bad;
    for (const Indexed& r : run.records) (r.status == 0 ? good : bad).push_back(r.index.frameOffset);
    std::vector<u64> expected;
    for (u64 offset : rec.frameOffsets) {
      if (offset != rec.damagedAt) expected.push_back(offset);
    }
    EXPECT_EQ(good, expected);
    EXPECT_EQ(bad, std::vector<u64>{rec.damagedAt});
    EXPECT_EQ(run.ends, 1);
  }
}

// A block dropped because the kept bytes no longer fit (a header whose length
// cannot be trusted, then megabytes without a frame start): every later frame
// still gets its true file offset.
TEST_F(ZravFileTest, DroppedBlockKeepsLaterOffsetsTrue) {
  ZravStreamBuilder b;
  b.AppendVideo(10);
  ZravFrameSpec bad = b.NextVideoSpec();
  bad.damage = ZravDamage::kHugeLength;
  std::vector<u8> badBytes = BuildZravFrame(bad);
  badBytes.resize(badBytes.size() - kZravTrailerSize);  // no trailer to end the search at
  b.AppendBytes(badBytes);
  b.AppendGarbage(3 * kMiB + 777, 3);
  const size_t firstAfter = b.FrameOffsets().size();
  b.AppendVideo(40);
  const std::string path = dir_.Write("dropped.zrav", b.Bytes());

  IndexRun run;
  ASSERT_TRUE(run.Run(path));
  std::vector<u64> good;
  for (const Indexed& r : run.records) {
    if (r.status == 0 && r.index.frameOffset > 3 * kMiB) good.push_back(r.index.frameOffset);
  }
  const std::vector<u64> expected(b.FrameOffsets().begin() + static_cast<std::ptrdiff_t>(firstAfter),
                                  b.FrameOffsets().end());
  EXPECT_EQ(good, expected);
  EXPECT_EQ(run.ends, 1);
}

// SP_Close while a large file is being indexed: the worker stops at its next
// read, the end call comes before SP_Close returns, and nothing comes after.
TEST_F(ZravFileTest, CloseDuringIndexingOfALargeFile) {
  const std::string path = dir_.Path("large.zrav");
  ASSERT_TRUE(WriteZravFile(path, ZravStreamOptions{}, 64 * kMiB));
  IndexRun run;
  std::atomic<bool> closing{false};
  run.onRecord = [&](size_t n) {
    // Hold the first record until the close is under way.
    if (n != 1) return;
    for (int i = 0; i < 5000 && !closing.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const s32 handle = SP_OpenFileIndex(path.c_str(), &IndexRun::Callback, &run);
  ASSERT_NE(handle, 0);
  ASSERT_TRUE(run.WaitFor([&] { return !run.records.empty(); }));
  closing = true;
  EXPECT_EQ(SP_Close(handle), 0);
  {
    std::lock_guard<std::mutex> guard(run.lock_);
    run.closed = true;
    EXPECT_EQ(run.ends, 1);
    EXPECT_EQ(run.lateCalls, 0);
    // Stopped long before the end: 64 MiB hold some 25000 frames.
    EXPECT_LT(run.records.size(), 5000u);
  }
  EXPECT_EQ(SP_Close(handle), 1);
}

}  // namespace
