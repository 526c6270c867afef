/*
 * Pieces gather at the tail of one list until Commit turns that tail into a frame or Discard cuts
 * it off, so a frame is only an index range.
 */
#include "streamparser/asf/asf_frame_table.h"

#include <algorithm>
#include <cstdint>
#include <new>

bool AsfFrameTable::AddPiece(u64 position, u32 length) {
  if (pieces_.size() >= UINT32_MAX) return false;  // pieces are numbered in 32 bits
  try {
    pieces_.push_back(Piece{static_cast<u32>(position), static_cast<u32>(position >> 32), length});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool AsfFrameTable::Commit() {
  const u32 count = PendingCount();
  if (count == 0) return false;
  try {
    frames_.push_back(Frame{PiecePosition(pendingFirst_), pendingFirst_, count});
  } catch (const std::bad_alloc&) {
    // Left in place, these pieces would become the start of the next frame.
    Discard();
    return false;
  }
  pendingFirst_ = static_cast<u32>(pieces_.size());
  return true;
}

void AsfFrameTable::Discard() { pieces_.resize(pendingFirst_); }

bool AsfFrameTable::Find(u64 offset, size_t* n) const {
  // The binary search needs frames committed in ascending offset order. With offsets 100, 500 and
  // 900, 500 gives frame 1, while 600 lands on 900 and fails the equality test.
  const auto it = std::lower_bound(frames_.begin(), frames_.end(), offset,
                                   [](const Frame& f, u64 at) { return f.offset < at; });
  if (it == frames_.end() || it->offset != offset) return false;
  *n = static_cast<size_t>(it - frames_.begin());
  return true;
}

u64 AsfFrameTable::FrameBytes(size_t n) const {
  const Frame& f = frames_[n];
  u64 sum = 0;
  for (u32 i = f.first; i < f.first + f.count; ++i) sum += pieces_[i].length;
  return sum;
}

void AsfFrameTable::Shrink() {
  pieces_.shrink_to_fit();
  frames_.shrink_to_fit();
}

size_t AsfFrameTable::AllocatedBytes() const {
  // Counts capacity, so spare room not yet given back is included.
  return pieces_.capacity() * sizeof(Piece) + frames_.capacity() * sizeof(Frame);
}
