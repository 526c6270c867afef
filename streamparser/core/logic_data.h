// Byte view over the bytes kept from earlier blocks followed by the current
// block, as logical positions 0..Length()-1, with the stream offsets of the
// frame delivered last.
#pragma once

#include <cstddef>
#include <memory>

#include "base/jq_types.h"
#include "streamparser/core/limits.h"

class CLogicData {
 public:
  static constexpr s32 kExtraCapacity = static_cast<s32>(sp_limits::kCarryOverBytes);

  CLogicData() = default;
  CLogicData(const CLogicData&) = delete;
  CLogicData& operator=(const CLogicData&) = delete;

  // Sets a carry-over capacity of size + kExtraCapacity bytes: at most that many bytes are kept
  // from one block for the next, and no join is longer. 13 when the capacity overflows s32.
  // Nothing is allocated here: the buffer grows when bytes must be kept or joined, to at most
  // two capacities.
  s32 Alloc(u32 size);
  // Compacts the kept bytes, then views the caller's block (not copied). With bytes kept, the
  // buffer first grows to hold every join and keep this block can need (see GetPtr). 13 before
  // Alloc, or when that growth fails (the kept bytes stay, the block is not viewed); 6 for a
  // negative length or a null block with bytes.
  s32 SetInput(const u8* data, s32 length);
  s32 Length() const { return buffered_ + inputLength_; }
  s32 Capacity() const { return capacity_; }
  u8 ByteAt(s32 p) const;
  // n contiguous bytes at p, or null. A range that straddles kept bytes and block is joined in
  // the buffer; a join is never longer than a capacity. Any join succeeds while kept bytes and
  // block together fit two capacities (a file parser's view always does); beyond that only
  // joins ending within one capacity do.
  u8* GetPtr(s32 p, s32 n);
  // Contiguous bytes starting at p up to the end of the buffer or block holding p; sets *n. Null when p is
  // invalid.
  const u8* Span(s32 p, s32* n) const;
  // Keeps the bytes from p for the next block: 0, 6 (p invalid), 12 (more than a capacity to keep),
  // 13 (no Alloc, or the buffer could not grow).
  s32 Consume(s32 p);
  // Empties the view and frees the buffer (the capacity stays).
  void Reset();
  void SetFrameBounds(s64 payloadPos, s64 framePos);
  void GetFrameOffsets(s64* payloadOffset, s64* frameOffset) const;
  s64 BaseOffset() const { return baseOffset_; }
  // Bytes allocated for the buffer now.
  size_t BufferBytes() const { return static_cast<size_t>(bufferBytes_); }

 private:
  void Compact();
  // Sets the view's last count bytes aside and marks everything before them consumed.
  void KeepOnlyTail(s32 count);
  // Grows the buffer to at least bytes, keeping its first buffered_ bytes. It moves the buffer,
  // so it is called only when no record handed out can point into it: while a block is set
  // up (SetInput) or when the buffer holds no byte of the view.
  bool Reserve(s64 bytes);
  s64 MaxBufferBytes() const { return 2 * static_cast<s64>(capacity_); }

  static constexpr s32 kTailKeep = 3;  // bytes a split sync code can still need

  // kept for the life of the view
  s32 capacity_ = 0;  // 0 until Alloc succeeded
  std::unique_ptr<u8[]> buffer_;
  s64 bufferBytes_ = 0;

  // the view: kept bytes [0, buffered_) in the buffer, then the caller's block
  const u8* input_ = nullptr;
  s32 inputLength_ = 0;
  s32 buffered_ = 0;
  s32 keepFrom_ = 0;
  s32 consumed_ = 0;
  s64 frameStart_ = 0;
  s64 payloadStart_ = 0;
  s64 baseOffset_ = 0;
  // bytes kept aside after a block was dropped (12); -1 when none
  u8 tail_[kTailKeep] = {};
  s32 tailLength_ = -1;
};
