// A byte buffer that starts at 16384 bytes and doubles as bytes are appended,
// up to a ceiling, so a stream that never ends a frame cannot exhaust memory.
// Used by the parsers that join elementary-stream bytes into frames.
#pragma once

#include <memory>

#include "base/jq_types.h"
#include "streamparser/core/limits.h"

class GrowBuffer {
 public:
  static constexpr u32 kInitialCapacity = 16384;

  explicit GrowBuffer(u32 maxCapacity = sp_limits::kMaxAssembledFrameBytes) : maxCapacity_(maxCapacity) {}
  GrowBuffer(const GrowBuffer&) = delete;
  GrowBuffer& operator=(const GrowBuffer&) = delete;

  // Frees any storage and allocates capacity zeroed bytes (at most the ceiling); 13 on failure.
  s32 Allocate(u32 capacity);
  // 6 for null bytes, 12 when n bytes do not fit the capacity, 13 without storage.
  s32 Append(const u8* bytes, u32 n);
  // Doubles the capacity (16384 from none), never beyond the ceiling: 12 at the ceiling, 13 on
  // a failed allocation (the content is kept).
  s32 Grow();
  // Appends, growing as needed: 0, 6 for null bytes, 12 when the content would pass the
  // ceiling (nothing is appended), 13 when storage cannot be had.
  s32 AppendGrowing(const u8* bytes, u32 n);
  void Empty() { length_ = 0; }
  // Grows until at least n bytes fit: 0, 12 beyond the ceiling, 13 on a failed allocation.
  s32 Reserve(u32 n);
  // Keeps only the first n bytes (n at most the length).
  void Truncate(u32 n) { length_ = n < length_ ? n : length_; }
  // Moves the bytes from offset from to the start and keeps only them.
  void DropFront(u32 from);

  const u8* Data() const { return data_.get(); }
  u32 Length() const { return length_; }
  u32 Capacity() const { return capacity_; }
  u32 MaxCapacity() const { return maxCapacity_; }

 private:
  // kept for the life of the buffer
  u32 maxCapacity_;
  std::unique_ptr<u8[]> data_;
  u32 capacity_ = 0;
  u32 length_ = 0;
};
