// Runs CASFFile over a file and keeps every record with the bytes handed to
// OnIndex, and what GetFrameData gives for the same record right then.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sp_file.h"
#include "streamparser/asf/asf_file.h"
#include "tests/support/record_dump.h"

namespace jqtest {

struct AsfRecord {
  SP_FRAME_INFO frame{};  // pointers cleared: valid only during the callback
  SP_INDEX_INFO index{};
  std::vector<u8> bytes;    // as handed to OnIndex; empty without them
  std::vector<u8> fetched;  // GetFrameData of the same record during the run
  s32 fetchResult = -100;
  std::string line;
};

class AsfSink : public IIndexCallBack {
 public:
  explicit AsfSink(CASFFile* parser) : parser_(parser) {}
  s32 OnIndex(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) override {
    AsfRecord r;
    r.index = *index;
    r.frame = *frame;
    r.frame.pFrame = r.frame.pPayload = nullptr;
    if (frame->pFrame != nullptr) r.bytes.assign(frame->pFrame, frame->pFrame + frame->frameLength);
    RecordOffsets offsets{static_cast<s64>(index->payloadOffset), static_cast<s64>(index->frameOffset)};
    r.line = DumpRecord(*frame, &offsets);
    SP_INDEX_INFO i = *index;
    SP_FRAME_INFO f = r.frame;
    r.fetchResult = parser_->GetFrameData(&i, &f);
    if (r.fetchResult == SP_OK) r.fetched.assign(f.pFrame, f.pFrame + f.frameLength);
    records.push_back(r);
    return 0;
  }
  std::vector<AsfRecord> records;

 private:
  CASFFile* parser_;
};

struct AsfParse {
  s32 result = -100;
  s32 progress = -1;  // after Parse
  std::vector<AsfRecord> records;
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const AsfRecord& r : records) out.push_back(r.line);
    return out;
  }
};

inline AsfParse ParseAsf(const std::string& path, CASFFile* parser) {
  CSPFile file;
  EXPECT_EQ(file.Open(path.c_str(), 0), 1u);
  AsfSink sink(parser);
  AsfParse out;
  out.result = parser->Parse(&file, &sink);
  parser->GetProgress(&out.progress);
  out.records = sink.records;
  return out;
}

// GetFrameData after the run for record r: the bytes, or empty when it fails.
inline std::vector<u8> FetchAgain(CASFFile* parser, const AsfRecord& r, s32* result = nullptr) {
  SP_INDEX_INFO i = r.index;
  SP_FRAME_INFO f = r.frame;
  const s32 got = parser->GetFrameData(&i, &f);
  if (result != nullptr) *result = got;
  if (got != SP_OK) {
    EXPECT_EQ(f.pFrame, nullptr);
    EXPECT_EQ(f.pPayload, nullptr);
    return {};
  }
  return std::vector<u8>(f.pFrame, f.pFrame + f.frameLength);
}

}  // namespace jqtest
