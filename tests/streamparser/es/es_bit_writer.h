// Big-endian bit writer for hand-built elementary-stream headers.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "base/jq_types.h"

namespace jqtest {

class BitWriter {
 public:
  // The low n bits of value, most significant first (n <= 32).
  BitWriter& Put(u32 n, u32 value) {
    for (u32 i = n; i-- > 0;) PutBit((value >> i) & 1u);
    return *this;
  }
  BitWriter& Bytes(std::initializer_list<u8> bytes) {
    for (u8 b : bytes) Put(8, b);
    return *this;
  }
  // Exp-Golomb ue(v).
  BitWriter& Ue(u32 value) {
    const u64 code = u64{value} + 1;
    u32 bits = 0;
    while ((code >> bits) > 1) ++bits;
    Put(bits, 0);
    for (u32 i = bits + 1; i-- > 0;) PutBit(static_cast<u32>((code >> i) & 1u));
    return *this;
  }
  // Pads with zero bits to the next byte boundary.
  BitWriter& AlignZero() {
    while (bitCount_ % 8 != 0) PutBit(0);
    return *this;
  }
  // MPEG-4 next_start_code() stuffing: a 0 bit, then 1 bits to the byte boundary.
  BitWriter& StuffMpeg4() {
    PutBit(0);
    while (bitCount_ % 8 != 0) PutBit(1);
    return *this;
  }
  std::vector<u8> Take() {
    AlignZero();
    return std::move(bytes_);
  }

 private:
  void PutBit(u32 bit) {
    if (bitCount_ % 8 == 0) bytes_.push_back(0);
    if (bit != 0) bytes_.back() |= static_cast<u8>(0x80u >> (bitCount_ % 8));
    ++bitCount_;
  }

  std::vector<u8> bytes_;
  size_t bitCount_ = 0;
};

}  // namespace jqtest
