// The payloads of every video frame delivered, kept for the life of the file
// parser so that a frame can be joined again from the file: 12 bytes a payload
// and 16 a frame, frames found by the file offset of their first payload.
#pragma once

#include <vector>

#include "base/jq_types.h"

class AsfFrameTable {
 public:
  struct Frame {
    u64 offset = 0;  // file offset of the first payload
    u32 first = 0;   // its index among the pieces
    u32 count = 0;
  };

  // Adds a payload to the frame being collected; false when memory runs out.
  [[nodiscard]] bool AddPiece(u64 position, u32 length);
  u32 PendingCount() const { return static_cast<u32>(pieces_.size()) - pendingFirst_; }
  // The frame being collected becomes frame Count(); false (and it is dropped) when memory runs out.
  [[nodiscard]] bool Commit();
  // Drops the frame being collected.
  void Discard();

  size_t Count() const { return frames_.size(); }
  const Frame& At(size_t n) const { return frames_[n]; }
  // The number of the frame whose first payload is at offset; false when there is none.
  bool Find(u64 offset, size_t* n) const;
  u64 PiecePosition(u32 i) const { return static_cast<u64>(pieces_[i].high) << 32 | pieces_[i].low; }
  u32 PieceLength(u32 i) const { return pieces_[i].length; }
  // Bytes of all the frame's payloads, in 64 bits.
  u64 FrameBytes(size_t n) const;

  // Gives back the room the lists grew beyond what they hold.
  void Shrink();
  // Bytes the two lists hold allocated, and the payloads kept.
  size_t AllocatedBytes() const;
  size_t PieceCount() const { return pieces_.size(); }

 private:
  struct Piece {
    u32 low;  // file position, in two halves so that a piece takes 12 bytes
    u32 high;
    u32 length;
  };

  std::vector<Piece> pieces_;  // every committed frame's payloads in order, then the pending ones
  std::vector<Frame> frames_;  // by offset, which grows with the frame number
  u32 pendingFirst_ = 0;
};
