// Byte view over the bytes kept from earlier blocks followed by the current
// block, as logical positions 0..Length()-1, with the stream offsets of the
// frame delivered last.
#pragma once

#include "base/jq_types.h"

class CLogicData {
 public:
  static constexpr s32 kExtraCapacity = 512000;

  CLogicData() = default;
  ~CLogicData();
  CLogicData(const CLogicData&) = delete;
  CLogicData& operator=(const CLogicData&) = delete;

  // Allocates a carry-over capacity of size + 512000 bytes; 13 when that fails or overflows s32.
  // The buffer itself is twice that: the kept bytes (at most a capacity) are appended behind
  // the bytes that this parse's records may still point into, and moved down only at the next
  // SetInput.
  s32 Alloc(u32 size);
  // Compacts the kept bytes, then views the caller's block (not copied). 13 without a buffer.
  s32 SetInput(const u8* data, s32 length);
  s32 Length() const { return buffered_ + inputLength_; }
  s32 Capacity() const { return capacity_; }
  u8 ByteAt(s32 p) const;
  // n contiguous bytes at p, or null; a range straddling kept bytes and block is joined in the buffer.
  u8* GetPtr(s32 p, s32 n);
  // Contiguous bytes starting at p up to the end of the buffer or block holding p; sets *n. Null when p is
  // invalid.
  const u8* Span(s32 p, s32* n) const;
  // Keeps the bytes from p for the next block: 0, 6 (p invalid), 12 (more than a capacity to keep),
  // 13 (no buffer).
  s32 Consume(s32 p);
  void Reset();
  void SetFrameBounds(s64 payloadPos, s64 framePos);
  void GetFrameOffsets(s64* payloadOffset, s64* frameOffset) const;
  s64 BaseOffset() const { return baseOffset_; }

 private:
  void Compact();
  // Sets the view's last count bytes aside and marks everything before them consumed.
  void KeepOnlyTail(s32 count);

  static constexpr s32 kTailKeep = 3;  // bytes a split sync code can still need

  const u8* input_ = nullptr;
  u8* buffer_ = nullptr;
  s32 inputLength_ = 0;
  s32 buffered_ = 0;
  s32 keepFrom_ = 0;
  s32 capacity_ = 0;
  s32 consumed_ = 0;
  s64 frameStart_ = 0;
  s64 payloadStart_ = 0;
  s64 baseOffset_ = 0;
  // bytes kept aside after a block was dropped (12); -1 when none
  u8 tail_[kTailKeep] = {};
  s32 tailLength_ = -1;
};
