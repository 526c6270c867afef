// A device recording indexed through SP_OpenFileIndex behind `garbage` bytes of
// garbage: every frame at the writer's offset with status 0 and what the writer put
// into it, the last one too, and at least one frame across a 1 MiB read block.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/device_payloads.h"
#include "tests/support/file_index_harness.h"
#include "tests/support/temp_dir.h"

namespace jqtest {

// videoStreamType: the stream type of the video records; 0 leaves it unchecked.
inline void ExpectIndexedAsWritten(const TempDir& dir, const std::vector<u8>& recording,
                                   const std::vector<WrittenFrame>& frames, size_t garbage,
                                   u32 videoStreamType) {
  constexpr u64 kMiB = 1048576;
  std::vector<u8> bytes = CodeFreeFiller(garbage, 4);
  bytes.insert(bytes.end(), recording.begin(), recording.end());
  const FileIndexRun run = IndexFile(dir.Write("f.bin", bytes));
  ASSERT_TRUE(run.opened);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.problems, std::vector<std::string>{});
  ASSERT_EQ(run.records.size(), frames.size());
  bool straddles = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    const WrittenFrame& w = frames[i];
    const IndexedRecord& r = run.records[i];
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_EQ(r.frame.frameStatus, 0u);
    EXPECT_EQ(r.index.frameOffset, garbage + w.offset);
    EXPECT_EQ(r.index.payloadOffset, garbage + w.offset + w.headerLength);
    EXPECT_EQ(r.frame.frameLength, w.length);
    EXPECT_EQ(r.frame.frameType, w.frameType);
    if (w.frameType == 1) {
      EXPECT_EQ(r.frame.frameSubType == 0, w.key);
      if (videoStreamType != 0) {
        EXPECT_EQ(r.frame.streamType, videoStreamType);
      }
      EXPECT_EQ(r.frame.width, w.width);
      EXPECT_EQ(r.frame.height, w.height);
      EXPECT_EQ(r.frame.frameRate, w.frameRate);
      EXPECT_EQ(r.frame.encodeType, w.encodeType);
    }
    if (w.frameType == 2) {
      EXPECT_EQ(r.frame.encodeType, w.encodeType);
      EXPECT_EQ(r.frame.sampleRate, w.sampleRate);
      EXPECT_EQ(r.frame.channels, w.channels);
      EXPECT_EQ(r.frame.bitsPerSample, w.bitsPerSample);
    }
    if (w.dated) {
      EXPECT_EQ(r.frame.year, static_cast<u32>(w.date.tm_year + 1900));
      EXPECT_EQ(r.frame.second, static_cast<u32>(w.date.tm_sec));
    }
    straddles = straddles || r.index.frameOffset / kMiB != (r.index.frameOffset + w.length - 1) / kMiB;
  }
  EXPECT_TRUE(straddles);
}

}  // namespace jqtest
