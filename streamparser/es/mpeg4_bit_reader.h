// Big-endian bit reader over one MPEG-4 Visual frame. It keeps the 32-bit word
// at the read position and the word after it, so a peek of up to 32 bits is one
// shift of a 64-bit window. Bytes past the end of the frame read as zero bits;
// Read() reports whether every bit it returned was really there.
#pragma once

#include "base/jq_types.h"

class Mpeg4BitReader {
 public:
  static constexpr u32 kMaxPeekBits = 32;

  Mpeg4BitReader(const u8* data, u32 length) : data_(data), length_(length) { Reload(); }

  // The next n bits (n <= 32) without consuming them.
  u32 Peek(u32 n) const {
    if (n == 0) return 0;
    if (n > kMaxPeekBits) n = kMaxPeekBits;
    const u64 window = (static_cast<u64>(current_) << 32) | next_;
    return static_cast<u32>((window << bitPos_) >> (64 - n));
  }

  // Consumes n bits; any n, also far past the end.
  void Skip(u32 n) {
    const u64 total = static_cast<u64>(bitPos_) + n;
    bitPos_ = static_cast<u32>(total % 32);
    const u64 words = total / 32;
    if (words == 0) return;
    wordIndex_ += words;
    if (words == 1) {
      current_ = next_;
      next_ = LoadWord(wordIndex_ + 1);
    } else {
      Reload();
    }
  }

  // Peek then skip. False when some of the n bits lie past the end of the frame
  // (they were read as zero).
  [[nodiscard]] bool Read(u32 n, u32* value) {
    const bool inside = n <= BitsLeft();
    *value = Peek(n);
    Skip(n);
    return inside;
  }

  void AlignToByte() { Skip((8 - bitPos_ % 8) % 8); }

  u64 PositionBits() const { return wordIndex_ * 32 + bitPos_; }

  u64 BitsLeft() const {
    const u64 size = static_cast<u64>(length_) * 8;
    const u64 pos = PositionBits();
    return pos < size ? size - pos : 0;
  }

 private:
  // Word `index` of the frame, big-endian; bytes past the end are zero.
  u32 LoadWord(u64 index) const {
    if (index > length_ / 4) return 0;  // wholly past the end
    u32 word = 0;
    for (u64 k = 0; k < 4; ++k) {
      const u64 offset = index * 4 + k;
      word = (word << 8) | (offset < length_ ? data_[offset] : 0u);
    }
    return word;
  }

  void Reload() {
    current_ = LoadWord(wordIndex_);
    next_ = LoadWord(wordIndex_ + 1);
  }

  const u8* data_;
  u32 length_;
  u32 current_ = 0;
  u32 next_ = 0;
  u32 bitPos_ = 0;     // bits of current_ already consumed, 0..31
  u64 wordIndex_ = 0;  // words passed since the start of the frame
};
