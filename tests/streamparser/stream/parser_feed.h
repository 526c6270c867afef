// Drives any stream parser over a CLogicData the way the analyzers do, one
// block at a time, keeping every record (with its stream offsets and dump
// line); Finish ends the data as a file parser does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "streamparser/core/logic_data.h"
#include "streamparser/core/stream_parse_base.h"
#include "tests/support/record_dump.h"

namespace jqtest {

// Also keeps a copy of each record's frame bytes: the record's pointers are valid only
// until the next block.
class FrameKeepingCollector : public RecordCollector {
 public:
  using RecordCollector::RecordCollector;
  s32 OnFrame(SP_FRAME_INFO* frame) override {
    frames.emplace_back();
    if (frame->pFrame != nullptr) frames.back().assign(frame->pFrame, frame->pFrame + frame->frameLength);
    return RecordCollector::OnFrame(frame);
  }
  std::vector<std::vector<u8>> frames;
};

template <typename Parser>
class ParserFeed {
 public:
  explicit ParserFeed(u32 extraBufferSize = 0) { EXPECT_EQ(data.Alloc(extraBufferSize), SP_OK); }

  // Feeds bytes in blocks of chunk bytes (0: one block), each an exactly sized heap copy, so
  // AddressSanitizer catches a read past a block's end. The last block stays alive, so
  // records of the last Parse keep valid pointers.
  void Feed(const std::vector<u8>& bytes, size_t chunk = 0) {
    if (chunk == 0) chunk = std::max<size_t>(bytes.size(), 1);
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      const size_t n = std::min(chunk, bytes.size() - at);
      std::unique_ptr<u8[]> previous = std::move(block_);
      block_ = std::make_unique<u8[]>(n);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, block_.get());
      ASSERT_EQ(data.SetInput(block_.get(), static_cast<s32>(n)), SP_OK);
      previous.reset();  // a read of the block the view has moved on from is caught
      const s32 r = parser.Parse(&data, &sink);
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
  s64 FrameOffset(size_t i) const { return sink.offsets.at(i).frame; }
  // The bytes of record i as they were at its delivery.
  const std::vector<u8>& FrameBytes(size_t i) const { return sink.frames.at(i); }

  CLogicData data;
  Parser parser;
  FrameKeepingCollector sink{&data};

 private:
  std::unique_ptr<u8[]> block_;
};

}  // namespace jqtest
