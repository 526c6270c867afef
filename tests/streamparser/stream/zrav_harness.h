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
#include "tests/streamparser/stream/parser_feed.h"
#include "tests/support/record_dump.h"
#include "tests/support/zrav_writer.h"

namespace jqtest {

using ZravHarness = ParserFeed<CZRAVStream>;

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
