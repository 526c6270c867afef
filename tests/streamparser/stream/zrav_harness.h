// Drives a CZRAVStream over a CLogicData the way the analyzers do, one block at a
// time, collecting every record with its stream offsets and golden-dump line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "streamparser/core/logic_data.h"
#include "streamparser/stream/zrav_stream.h"
#include "tests/support/record_dump.h"
#include "tests/support/zrav_writer.h"

namespace jqtest {

class ZravHarness {
 public:
  explicit ZravHarness(u32 extraBufferSize = 0) { EXPECT_EQ(data.Alloc(extraBufferSize), SP_OK); }

  // Feeds bytes in blocks of chunk bytes (0: one block). Each block is its own exactly sized
  // heap copy, so a read past a block's end is caught by AddressSanitizer. The last block
  // stays alive, so records of the last Parse keep valid pointers.
  void Feed(const std::vector<u8>& bytes, size_t chunk = 0) {
    if (chunk == 0) chunk = bytes.empty() ? 1 : bytes.size();
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      const size_t n = std::min(chunk, bytes.size() - at);
      block_ = std::make_unique<u8[]>(n);
      std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + n), block_.get());
      ASSERT_EQ(data.SetInput(block_.get(), static_cast<s32>(n)), SP_OK);
      const s32 r = parser.Parse(&data, &sink);
      // 6 only while fewer than four bytes have come; never a lost block.
      ASSERT_TRUE(r == SP_OK || (r == SP_ERR_PARAM && data.Length() < 4)) << "Parse returned " << r;
    }
  }

  // Ends the data as a file parser does: the view keeps only what the last Parse kept,
  // Flush parses that, and four 0xFF bytes are parsed after it. Returns what Flush returns.
  s32 Finish() {
    static const u8 kEndBytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(data.SetInput(nullptr, 0), SP_OK);
    const s32 r = parser.Flush(&data, &sink);
    EXPECT_EQ(data.SetInput(kEndBytes, sizeof kEndBytes), SP_OK);
    parser.Parse(&data, &sink);
    return r;
  }

  size_t Count() const { return sink.records.size(); }
  const SP_FRAME_INFO& Rec(size_t i) const { return sink.records.at(i); }

  CLogicData data;
  CZRAVStream parser;
  RecordCollector sink{&data};

 private:
  std::unique_ptr<u8[]> block_;
};

inline std::vector<u8> Cat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Lines of the whole stream parsed in blocks of chunk bytes.
inline std::vector<std::string> DumpZrav(const std::vector<u8>& bytes, size_t chunk) {
  ZravHarness h;
  h.Feed(bytes, chunk);
  return h.sink.lines;
}

// Lines of the whole stream parsed in blocks of chunk bytes and then ended as a file is, in
// a view as large as a file parser's.
inline std::vector<std::string> DumpZravToEnd(const std::vector<u8>& bytes, size_t chunk) {
  ZravHarness h(1048576);
  h.Feed(bytes, chunk);
  h.Finish();
  return h.sink.lines;
}

// A recording of the builder's default shape (25 fps, audio every 40 ms) in which bit
// lengthBit of the length of the audio frame tailMs before the end is flipped.
struct FlippedLengthRecording {
  std::vector<u8> bytes;
  std::vector<u64> frameOffsets;  // every frame, the damaged one included
  u64 damagedAt = 0;
  u64 damagedLength = 0;  // its length as written
};

inline FlippedLengthRecording MakeFlippedLengthRecording(u32 totalMs, u32 tailMs, u8 lengthBit) {
  ZravStreamBuilder b;
  const u32 frameMs = 40;
  b.AppendVideo((totalMs - tailMs) / frameMs);
  b.DamageNextAudio(ZravDamage::kLengthBitFlip, lengthBit);
  b.AppendVideo(tailMs / frameMs);
  FlippedLengthRecording out;
  out.frameOffsets = b.FrameOffsets();
  out.damagedAt = b.DamagedOffsets().at(0);
  for (size_t i = 0; i + 1 < out.frameOffsets.size(); ++i) {
    if (out.frameOffsets[i] == out.damagedAt) out.damagedLength = out.frameOffsets[i + 1] - out.damagedAt;
  }
  out.bytes = b.Take();
  return out;
}

}  // namespace jqtest
