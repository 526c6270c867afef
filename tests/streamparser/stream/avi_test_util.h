// Runs CAviFile over a file written by the AVI writer and keeps every record.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sp_file.h"
#include "streamparser/stream/avi_file.h"
#include "tests/support/record_dump.h"

namespace jqtest {

struct AviRecord {
  SP_FRAME_INFO frame{};  // pointers cleared: valid only during the callback
  SP_INDEX_INFO index{};
  std::vector<u8> bytes;  // the frame's bytes as handed out; empty without them
  s32 progress = 0;
  std::string line;
};

class AviSink : public IIndexCallBack {
 public:
  explicit AviSink(CAviFile* parser) : parser_(parser) {}
  s32 OnIndex(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) override {
    AviRecord r;
    r.index = *index;
    r.frame = *frame;
    if (frame->pFrame != nullptr) r.bytes.assign(frame->pFrame, frame->pFrame + frame->frameLength);
    r.frame.pFrame = nullptr;
    r.frame.pPayload = nullptr;
    parser_->GetProgress(&r.progress);
    RecordOffsets offsets{static_cast<s64>(index->payloadOffset), static_cast<s64>(index->frameOffset)};
    r.line = DumpRecord(*frame, &offsets);
    records.push_back(r);
    return 0;
  }
  std::vector<AviRecord> records;

 private:
  CAviFile* parser_;
};

struct AviParse {
  s32 result = -100;
  std::vector<AviRecord> records;
};

inline AviParse ParseAvi(const std::string& path, CAviFile* parser) {
  CSPFile file;
  EXPECT_EQ(file.Open(path.c_str(), 0), 1u);
  AviSink sink(parser);
  AviParse out;
  out.result = parser->Parse(&file, &sink);
  out.records = sink.records;
  return out;
}

inline AviParse ParseAvi(const std::string& path) {
  CAviFile parser;
  return ParseAvi(path, &parser);
}

}  // namespace jqtest
