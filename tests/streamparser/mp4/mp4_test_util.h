// Runs CMP4File over a file and keeps every record with the bytes it handed out.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/sp_file.h"
#include "streamparser/mp4/mp4_file.h"
#include "tests/support/mp4_writer.h"
#include "tests/support/record_dump.h"
#include "tests/support/temp_dir.h"

namespace jqtest {

struct Mp4Record {
  SP_FRAME_INFO frame{};  // pointers cleared: valid only during the callback
  SP_INDEX_INFO index{};
  std::vector<u8> bytes;  // as handed out; empty without them
  std::string line;
};

class Mp4Sink : public IIndexCallBack {
 public:
  s32 OnIndex(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) override {
    Mp4Record r;
    r.index = *index;
    r.frame = *frame;
    if (frame->pFrame != nullptr) r.bytes.assign(frame->pFrame, frame->pFrame + frame->frameLength);
    r.frame.pFrame = nullptr;
    r.frame.pPayload = nullptr;
    RecordOffsets offsets{static_cast<s64>(index->payloadOffset), static_cast<s64>(index->frameOffset)};
    r.line = DumpRecord(*frame, &offsets);
    records.push_back(r);
    return onIndex ? onIndex(records.size() - 1) : 0;
  }
  std::vector<Mp4Record> records;
  std::function<s32(size_t)> onIndex;  // the answer to the call for record k
};

struct Mp4Parse {
  s32 result = -100;
  std::vector<Mp4Record> records;
};

inline Mp4Parse ParseMp4(const std::string& path, CMP4File* parser, Mp4Sink* sink) {
  CSPFile file;
  EXPECT_EQ(file.Open(path.c_str(), 0), 1u);
  Mp4Parse out;
  out.result = parser->Parse(&file, sink);
  out.records = sink->records;
  return out;
}

inline Mp4Parse ParseMp4(const std::string& path, CMP4File* parser) {
  Mp4Sink sink;
  return ParseMp4(path, parser, &sink);
}

inline Mp4Parse ParseMp4(const std::string& path) {
  CMP4File parser;
  return ParseMp4(path, &parser);
}

// Writes file into dir as name and parses it.
inline Mp4Parse ParseMp4(const TempDir& dir, const Mp4File& file, CMP4File* parser = nullptr) {
  const std::string path = WriteMp4(dir.Path("f.mp4"), file);
  EXPECT_FALSE(path.empty());
  if (parser != nullptr) return ParseMp4(path, parser);
  return ParseMp4(path);
}

// A's bytes from offset as a vector.
inline std::vector<u8> Slice(const std::vector<u8>& a, size_t from, size_t n) {
  return std::vector<u8>(a.begin() + static_cast<std::ptrdiff_t>(from),
                         a.begin() + static_cast<std::ptrdiff_t>(from + n));
}

}  // namespace jqtest
