/*
 * Storage is allocated on first growth and replaced by a larger block as appends need it, with
 * failures returned as codes. The length never exceeds the capacity, nor the capacity the ceiling,
 * and the unsigned subtractions rely on this. Replacing storage invalidates pointers from Data(),
 * so bytes passed to AppendGrowing must not lie in this buffer.
 */
#include "streamparser/stream/grow_buffer.h"

#include <cstring>
#include <new>

#include "streamparser/core/sp_types.h"

s32 GrowBuffer::Allocate(u32 capacity) {
  data_.reset();
  capacity_ = 0;
  length_ = 0;
  if (capacity > maxCapacity_) capacity = maxCapacity_;
  // At least one byte is requested, so a capacity of 0 still has storage.
  data_.reset(new (std::nothrow) u8[capacity == 0 ? 1 : capacity]());
  if (!data_) return SP_ERR_MEMORY;
  capacity_ = capacity;
  return SP_OK;
}

s32 GrowBuffer::Append(const u8* bytes, u32 n) {
  if (bytes == nullptr) return SP_ERR_PARAM;
  if (n > capacity_ - length_) return SP_ERR_BUFFER_FULL;
  if (!data_) return SP_ERR_MEMORY;
  if (n != 0) std::memcpy(data_.get() + length_, bytes, n);
  length_ += n;
  return SP_OK;
}

s32 GrowBuffer::Grow() {
  if (capacity_ == 0) return Allocate(kInitialCapacity);
  if (capacity_ >= maxCapacity_) return SP_ERR_BUFFER_FULL;
  // Comparing with half the ceiling keeps the doubling from overflowing: a ceiling of 40000 gives
  // 16384, 32768, then 40000.
  const u32 next = capacity_ > maxCapacity_ / 2 ? maxCapacity_ : capacity_ * 2;
  std::unique_ptr<u8[]> bigger(new (std::nothrow) u8[next]());
  if (!bigger) return SP_ERR_MEMORY;
  if (length_ != 0) std::memcpy(bigger.get(), data_.get(), length_);
  data_ = std::move(bigger);
  capacity_ = next;
  return SP_OK;
}

s32 GrowBuffer::AppendGrowing(const u8* bytes, u32 n) {
  if (bytes == nullptr) return SP_ERR_PARAM;
  if (n == 0) return SP_OK;
  if (n > maxCapacity_ - length_) return SP_ERR_BUFFER_FULL;
  for (;;) {
    const s32 r = Append(bytes, n);
    if (r != SP_ERR_BUFFER_FULL && r != SP_ERR_MEMORY) return r;
    const s32 g = Grow();
    if (g != SP_OK) return g;
  }
}

s32 GrowBuffer::Reserve(u32 n) {
  if (n > maxCapacity_) return SP_ERR_BUFFER_FULL;
  while (capacity_ < n) {
    const s32 r = Grow();
    if (r != SP_OK) return r;
  }
  return SP_OK;
}

void GrowBuffer::DropFront(u32 from) {
  if (from >= length_) {
    length_ = 0;
    return;
  }
  // Source and target may overlap, which memcpy does not allow.
  if (from != 0) std::memmove(data_.get(), data_.get() + from, length_ - from);
  length_ -= from;
}
