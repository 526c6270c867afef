// Byte view over kept bytes plus the caller's block.
//
// Layout while a block is parsed: logical positions [0, buffered_) live in the
// carry-over buffer, [buffered_, Length()) in the caller's block. Records handed
// out during a Parse may point into either, so nothing below buffered_ is moved
// or overwritten until the next SetInput compacts the buffer.
#include "streamparser/core/logic_data.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "streamparser/core/sp_types.h"

CLogicData::~CLogicData() { delete[] buffer_; }

s32 CLogicData::Alloc(u32 size) {
  delete[] buffer_;
  buffer_ = nullptr;
  capacity_ = 0;
  Reset();
  if (size > static_cast<u32>(INT32_MAX - kExtraCapacity)) return SP_ERR_MEMORY;
  const s32 capacity = static_cast<s32>(size) + kExtraCapacity;
  const u64 physical = 2 * static_cast<u64>(capacity);
  if (physical > SIZE_MAX) return SP_ERR_MEMORY;
  buffer_ = new (std::nothrow) u8[static_cast<size_t>(physical)];
  if (buffer_ == nullptr) return SP_ERR_MEMORY;
  capacity_ = capacity;
  return SP_OK;
}

s32 CLogicData::SetInput(const u8* data, s32 length) {
  if (buffer_ == nullptr) return SP_ERR_MEMORY;
  if (length < 0 || (data == nullptr && length > 0)) return SP_ERR_PARAM;
  Compact();
  input_ = data;
  inputLength_ = length;
  return SP_OK;
}

void CLogicData::Compact() {
  if (tailLength_ >= 0) {
    // The last block was dropped; only its final bytes survive.
    std::memcpy(buffer_, tail_, static_cast<size_t>(tailLength_));
    buffered_ = tailLength_;
    tailLength_ = -1;
  } else if (keepFrom_ > 0) {
    std::memmove(buffer_, buffer_ + keepFrom_, static_cast<size_t>(buffered_ - keepFrom_));
    buffered_ -= keepFrom_;
  }
  baseOffset_ += consumed_;
  frameStart_ -= consumed_;
  payloadStart_ -= consumed_;
  consumed_ = 0;
  keepFrom_ = 0;
  input_ = nullptr;
  inputLength_ = 0;
}

u8 CLogicData::ByteAt(s32 p) const {
  if (buffer_ == nullptr || p < 0 || p >= Length()) return 0;
  return p < buffered_ ? buffer_[p] : input_[p - buffered_];
}

u8* CLogicData::GetPtr(s32 p, s32 n) {
  const s32 length = Length();
  if (buffer_ == nullptr || p < 0 || p >= length || n < 0 || n > length - p) return nullptr;
  // The caller's block is only read through the record pointers; the API type is u8*.
  if (p >= buffered_) return const_cast<u8*>(input_) + (p - buffered_);
  if (n <= buffered_ - p) return buffer_ + p;
  // The range straddles kept bytes and block: join it in the buffer. Logical
  // positions stay the same, the boundary moves.
  const s32 needed = n - (buffered_ - p);
  if (needed > capacity_ - buffered_) return nullptr;
  std::memcpy(buffer_ + buffered_, input_, static_cast<size_t>(needed));
  buffered_ += needed;
  input_ += needed;
  inputLength_ -= needed;
  return buffer_ + p;
}

const u8* CLogicData::Span(s32 p, s32* n) const {
  const s32 length = Length();
  if (buffer_ == nullptr || p < 0 || p >= length) {
    if (n != nullptr) *n = 0;
    return nullptr;
  }
  if (p < buffered_) {
    if (n != nullptr) *n = buffered_ - p;
    return buffer_ + p;
  }
  if (n != nullptr) *n = length - p;
  return input_ + (p - buffered_);
}

s32 CLogicData::Consume(s32 p) {
  if (buffer_ == nullptr) return SP_ERR_MEMORY;
  const s32 length = Length();
  if (p < 0 || p > length) {
    // Nothing of this view is kept; the next block starts a fresh, contiguous view.
    KeepOnlyTail(0);
    return SP_ERR_PARAM;
  }
  keepFrom_ = std::min(p, buffered_);
  consumed_ = p;
  if (input_ == nullptr || inputLength_ == 0) return SP_OK;
  // Append the block's bytes from p on (all of it when p lies in the buffer),
  // after everything already buffered: records may still point below.
  // Whatever is kept must fit one capacity after the next compaction. The buffer holds
  // at most a capacity of bytes in use, so a capacity more always fits behind them.
  const s32 skip = p < buffered_ ? 0 : p - buffered_;
  const s32 count = inputLength_ - skip;
  if (length - p > capacity_ || static_cast<s64>(count) > 2 * static_cast<s64>(capacity_) - buffered_) {
    KeepOnlyTail(kTailKeep);
    return SP_ERR_BUFFER_FULL;
  }
  std::memcpy(buffer_ + buffered_, input_ + skip, static_cast<size_t>(count));
  buffered_ += count;
  input_ = nullptr;
  inputLength_ = 0;
  return SP_OK;
}

void CLogicData::KeepOnlyTail(s32 count) {
  const s32 length = Length();
  count = std::min(count, length);
  for (s32 i = 0; i < count; ++i) tail_[i] = ByteAt(length - count + i);
  tailLength_ = count;
  keepFrom_ = buffered_;
  consumed_ = length - count;
}

void CLogicData::Reset() {
  buffered_ = 0;
  keepFrom_ = 0;
  consumed_ = 0;
  baseOffset_ = 0;
  frameStart_ = 0;
  payloadStart_ = 0;
  input_ = nullptr;
  inputLength_ = 0;
  tailLength_ = -1;
}

void CLogicData::SetFrameBounds(s64 payloadPos, s64 framePos) {
  frameStart_ = framePos;
  payloadStart_ = payloadPos;
}

void CLogicData::GetFrameOffsets(s64* payloadOffset, s64* frameOffset) const {
  if (payloadOffset != nullptr) *payloadOffset = payloadStart_ + baseOffset_;
  if (frameOffset != nullptr) *frameOffset = frameStart_ + baseOffset_;
}
