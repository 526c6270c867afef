// Golden-dump lines: one text line per SP_FRAME_INFO with every field except the
// pointers, the payload's place relative to the frame, hashes of the frame and
// payload bytes, and optionally the stream offsets of the delivered frame.
// Two record sequences are equal when their dump lines are.
#pragma once

#include <string>
#include <vector>

#include "streamparser/core/logic_data.h"
#include "streamparser/core/sp_types.h"

namespace jqtest {

struct RecordOffsets {
  s64 payload = 0;
  s64 frame = 0;
};

// 64-bit FNV-1a of n bytes (0 bytes, or a null pointer, hash to the offset basis).
u64 Fnv1a64(const u8* data, size_t n);

// One line, e.g.
// "fo=0 po=24 fl=48 pl=16 rel=24 t=1 sub=0 enc=2 str=8 2017-07-03 11:10:37.000 ts=0 seq=7 ..."
std::string DumpRecord(const SP_FRAME_INFO& rec, const RecordOffsets* offsets = nullptr);

// A frame sink that keeps a dump line (with the view's frame offsets) and a copy of each record.
// The copies' pointers are only valid while the bytes they point into are.
class RecordCollector : public IFrameCallBack {
 public:
  explicit RecordCollector(const CLogicData* data = nullptr) : data_(data) {}
  s32 OnFrame(SP_FRAME_INFO* frame) override;

  std::vector<std::string> lines;
  std::vector<SP_FRAME_INFO> records;
  std::vector<RecordOffsets> offsets;  // stream offsets at delivery (zero without a view)

 private:
  const CLogicData* data_;
};

// Joins lines with '\n' (one per line), for readable failure messages.
std::string JoinLines(const std::vector<std::string>& lines);

// True when status is one of SP_FRAME_STATUSES, the statuses a parser may set.
bool IsKnownFrameStatus(u32 status);

}  // namespace jqtest
