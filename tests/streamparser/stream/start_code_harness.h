// Drives a ZRPT or New stream parser over a CLogicData the way the analyzers do,
// one block at a time, and ends the data as a file parser does, keeping every
// record with its stream offsets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

#include "streamparser/core/logic_data.h"
#include "tests/support/record_dump.h"

namespace jqtest {

template <typename Parser>
class StartCodeHarness {
 public:
  explicit StartCodeHarness(u32 extraBufferSize = 0) { EXPECT_EQ(data.Alloc(extraBufferSize), SP_OK); }

  // Feeds bytes in blocks of chunk bytes (0: one block). Every block stays alive, so the
  // records keep valid pointers for the test's checks.
  void Feed(const std::vector<u8>& bytes, size_t chunk = 0) {
    if (chunk == 0) chunk = std::max<size_t>(bytes.size(), 1);
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      const size_t n = std::min(chunk, bytes.size() - at);
      blocks_.push_back(std::vector<u8>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
      ASSERT_EQ(data.SetInput(blocks_.back().data(), static_cast<s32>(n)), SP_OK);
      const s32 r = parser.Parse(&data, &sink);
      ASSERT_TRUE(r == SP_OK || (r == SP_ERR_PARAM && data.Length() < 4)) << "Parse returned " << r;
    }
  }
  // The end of a file: the four 0xFF bytes a file parser appends.
  void Finish() { Feed({0xFF, 0xFF, 0xFF, 0xFF}); }

  size_t Count() const { return sink.records.size(); }
  const SP_FRAME_INFO& Rec(size_t i) const { return sink.records.at(i); }
  s64 FrameOffset(size_t i) const { return sink.offsets.at(i).frame; }

  CLogicData data;
  Parser parser;
  RecordCollector sink{&data};

 private:
  std::vector<std::vector<u8>> blocks_;
};

inline std::vector<u8> Join(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace jqtest
