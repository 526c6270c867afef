// Drives a program or transport stream parser over a CLogicData the way a stream
// handle does, one block at a time, keeping every record and its golden-dump line,
// and the video records' facts that the cross-checks compare.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "streamparser/core/logic_data.h"
#include "tests/support/record_dump.h"

namespace jqtest {

// A record with a copy of its frame bytes taken at delivery: a record's pointers
// are valid only until the next Parse or Flush.
struct GotRecord {
  SP_FRAME_INFO rec;
  std::vector<u8> bytes;
};

class CopyingCollector : public RecordCollector {
 public:
  using RecordCollector::RecordCollector;
  s32 OnFrame(SP_FRAME_INFO* frame) override {
    if (frame != nullptr) {
      got.push_back({*frame, frame->pFrame == nullptr
                                 ? std::vector<u8>()
                                 : std::vector<u8>(frame->pFrame, frame->pFrame + frame->frameLength)});
    }
    return RecordCollector::OnFrame(frame);
  }
  std::vector<GotRecord> got;
};

template <class Parser>
class MpegHarness {
 public:
  template <class... Args>
  explicit MpegHarness(Args... args) : parser(args...) {
    EXPECT_EQ(data.Alloc(0), SP_OK);
    EXPECT_EQ(parser.Init(), SP_OK);
  }

  // Feeds bytes in blocks of chunk bytes (0: one block), each its own exactly sized
  // heap copy; the last stays alive so the last records' pointers stay valid.
  void Feed(const std::vector<u8>& bytes, size_t chunk = 0) {
    if (chunk == 0) chunk = std::max<size_t>(bytes.size(), 1);
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      const size_t n = std::min(chunk, bytes.size() - at);
      block_ = std::make_unique<u8[]>(n);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, block_.get());
      ASSERT_EQ(data.SetInput(block_.get(), static_cast<s32>(n)), SP_OK);
      const s32 r = parser.Parse(&data, &sink);
      ASSERT_TRUE(r == SP_OK || (r == SP_ERR_PARAM && data.Length() < 4)) << "Parse returned " << r;
    }
  }
  s32 Flush() {
    EXPECT_EQ(data.SetInput(nullptr, 0), SP_OK);
    return parser.Flush(&data, &sink);
  }

  std::vector<GotRecord> Of(u32 frameType) const {
    std::vector<GotRecord> out;
    for (const GotRecord& g : sink.got) {
      if (g.rec.frameType == frameType) out.push_back(g);
    }
    return out;
  }
  std::vector<GotRecord> Video() const { return Of(1); }
  std::vector<GotRecord> Audio() const { return Of(2); }

  CLogicData data;
  Parser parser;
  CopyingCollector sink{&data};

 private:
  std::unique_ptr<u8[]> block_;
};

}  // namespace jqtest
