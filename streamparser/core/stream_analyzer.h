// Behind every stream handle: keeps the handle's byte view, recognises the
// format from the first sync code found, creates its stream parser once and
// queues the records the parser delivers.
#pragma once

#include <cstddef>
#include <vector>

#include "streamparser/core/format_registry.h"
#include "streamparser/core/logic_data.h"
#include "streamparser/core/sp_types.h"
#include "streamparser/core/stream_parse_base.h"

class CStreamAnalyzer : public IFrameCallBack, public IGetError {
 public:
  // registry: where formats are looked up (tests pass their own).
  explicit CStreamAnalyzer(u32 extraBufferSize, const FormatRegistry& registry = FormatRegistry::Get());
  ~CStreamAnalyzer() override;
  CStreamAnalyzer(const CStreamAnalyzer&) = delete;
  CStreamAnalyzer& operator=(const CStreamAnalyzer&) = delete;

  // Sets up the carry-over view (extraBufferSize + kExtraCapacity bytes, allocated when
  // bytes must be kept): 0, or 13 when that size overflows.
  s32 AllocBuffer();
  // Feeds one block: 0, or 6, 12, 13, 15 (format not known yet).
  s32 InputData(const u8* bytes, u32 length);
  // Oldest waiting record: 0, 14 when none waits, 6 for a null out.
  s32 GetOneFrame(SP_FRAME_INFO* out);
  // Drops kept bytes and waiting records and frees their buffers; the parser and its state stay.
  s32 ClearBuffer();
  // What the stream has been recognised as (an SP_StreamKind).
  s32 Kind() const;

  s32 OnFrame(SP_FRAME_INFO* frame) override;
  s32 GetError() override { return error_.Get(); }

 private:
  s32 Probe();
  s32 Fail(s32 code);
  void DropFrames();

  // kept for the life of the stream
  u32 extraBufferSize_;
  bool created_ = false;
  CError error_;
  CLogicData data_;
  IStreamAnalzyer* parser_ = nullptr;
  // the probe over the kept bytes until a format is chosen; it goes on where the last block ended
  FormatProbe probe_;
  // records of the last block, oldest first; next_ is the first not yet taken.
  // The vector keeps its capacity, so steady streams allocate nothing per block.
  std::vector<SP_FRAME_INFO> frames_;
  size_t next_ = 0;
};
