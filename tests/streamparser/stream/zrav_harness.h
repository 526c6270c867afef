// Drives a CZRAVStream over a CLogicData the way the analyzers do, one block at a
// time, collecting every record with its stream offsets and golden-dump line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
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

}  // namespace jqtest
