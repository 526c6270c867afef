// Byte view over kept bytes plus the caller's block.
//
// Layout while a block is parsed: logical positions [0, buffered_) live in the
// carry-over buffer, [buffered_, Length()) in the caller's block. Records handed
// out during a Parse may point into either, so nothing below buffered_ is moved
// or overwritten until the next SetInput compacts the buffer.
//
// The buffer is allocated on demand. A view of K kept bytes and a block of L
// bytes never needs more than K + L bytes of buffer: joins end inside the view,
// and what Consume appends behind them comes from the rest of the block. So
// SetInput, the last moment the buffer may move, grows it to min(K + L, two
// capacities); joins and keeps of that block then always find their room.
#include "streamparser/core/logic_data.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "streamparser/core/sp_types.h"

namespace {

// Smallest buffer allocated, so a few kept bytes do not cost an allocation per block.
constexpr s64 kMinBufferBytes = 4096;

}  // namespace

s32 CLogicData::Alloc(u32 size) {
  capacity_ = 0;
  Reset();
  if (size > static_cast<u32>(INT32_MAX - kExtraCapacity)) return SP_ERR_MEMORY;
  const s32 capacity = static_cast<s32>(size) + kExtraCapacity;
  // The buffer grows to at most two capacities; it must be addressable.
  if (2 * static_cast<u64>(capacity) > SIZE_MAX) return SP_ERR_MEMORY;
  capacity_ = capacity;
  return SP_OK;
}

bool CLogicData::Reserve(s64 bytes) {
  if (bytes <= bufferBytes_) return true;
  if (bytes > MaxBufferBytes()) return false;
  // Grow by half at least, so a slowly rising need does not move the bytes every block.
  const s64 wanted =
      std::min(MaxBufferBytes(), std::max({bytes, bufferBytes_ + bufferBytes_ / 2, kMinBufferBytes}));
  std::unique_ptr<u8[]> grown(new (std::nothrow) u8[static_cast<size_t>(wanted)]);
  s64 size = wanted;
  if (!grown && wanted > bytes) {
    grown.reset(new (std::nothrow) u8[static_cast<size_t>(bytes)]);
    size = bytes;
  }
  if (!grown) return false;
  if (buffered_ > 0) std::memcpy(grown.get(), buffer_.get(), static_cast<size_t>(buffered_));
  buffer_ = std::move(grown);
  bufferBytes_ = size;
  return true;
}

s32 CLogicData::SetInput(const u8* data, s32 length) {
  if (capacity_ == 0) return SP_ERR_MEMORY;
  if (length < 0 || (data == nullptr && length > 0)) return SP_ERR_PARAM;
  Compact();
  // Without kept bytes nothing can be joined, and Consume may grow the empty buffer itself.
  if (buffered_ > 0 && !Reserve(std::min(static_cast<s64>(buffered_) + length, MaxBufferBytes()))) {
    return SP_ERR_MEMORY;
  }
  input_ = data;
  inputLength_ = length;
  return SP_OK;
}

void CLogicData::Compact() {
  if (tailLength_ >= 0) {
    // The last block was dropped; only its final bytes survive, if they can be held.
    buffered_ = 0;
    if (tailLength_ > 0 && Reserve(tailLength_)) {
      std::memcpy(buffer_.get(), tail_, static_cast<size_t>(tailLength_));
      buffered_ = tailLength_;
    } else {
      consumed_ += tailLength_;
    }
    tailLength_ = -1;
  } else if (keepFrom_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + keepFrom_, static_cast<size_t>(buffered_ - keepFrom_));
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
  if (capacity_ == 0 || p < 0 || p >= Length()) return 0;
  return p < buffered_ ? buffer_[static_cast<size_t>(p)] : input_[p - buffered_];
}

u8* CLogicData::GetPtr(s32 p, s32 n) {
  const s32 length = Length();
  if (capacity_ == 0 || p < 0 || p >= length || n < 0 || n > length - p) return nullptr;
  // The caller's block is only read through the record pointers; the API type is u8*.
  if (p >= buffered_) return const_cast<u8*>(input_) + (p - buffered_);
  if (n <= buffered_ - p) return buffer_.get() + p;
  // The range straddles kept bytes and block: join it in the buffer. Logical
  // positions stay the same, the boundary moves. No frame is longer than a capacity.
  if (n > capacity_) return nullptr;
  // Bytes consumed earlier in this parse stay below the join (records may point at them).
  // When the buffer cannot hold the whole view, a capacity must stay free behind the
  // join for the bytes Consume keeps.
  const s64 end = static_cast<s64>(p) + n;
  const s64 room = length <= bufferBytes_ ? bufferBytes_ : bufferBytes_ - capacity_;
  if (end > room) return nullptr;
  const s32 needed = n - (buffered_ - p);
  std::memcpy(buffer_.get() + buffered_, input_, static_cast<size_t>(needed));
  buffered_ += needed;
  input_ += needed;
  inputLength_ -= needed;
  return buffer_.get() + p;
}

const u8* CLogicData::Span(s32 p, s32* n) const {
  const s32 length = Length();
  if (capacity_ == 0 || p < 0 || p >= length) {
    if (n != nullptr) *n = 0;
    return nullptr;
  }
  if (p < buffered_) {
    if (n != nullptr) *n = buffered_ - p;
    return buffer_.get() + p;
  }
  if (n != nullptr) *n = length - p;
  return input_ + (p - buffered_);
}

s32 CLogicData::Consume(s32 p) {
  if (capacity_ == 0) return SP_ERR_MEMORY;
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
  // Whatever is kept must fit one capacity after the next compaction.
  if (length - p > capacity_) {
    KeepOnlyTail(kTailKeep);
    return SP_ERR_BUFFER_FULL;
  }
  const s32 skip = p < buffered_ ? 0 : p - buffered_;
  const s32 count = inputLength_ - skip;
  // SetInput made room whenever bytes were buffered; an empty buffer may still move.
  if (count > bufferBytes_ - buffered_ && (buffered_ > 0 || !Reserve(count))) {
    const s32 r = buffered_ > 0 ? SP_ERR_BUFFER_FULL : SP_ERR_MEMORY;
    KeepOnlyTail(kTailKeep);
    return r;
  }
  if (count > 0) std::memcpy(buffer_.get() + buffered_, input_ + skip, static_cast<size_t>(count));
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
  buffer_.reset();
  bufferBytes_ = 0;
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
