// Big-endian bit writer for hand-built elementary-stream headers: u(n), ue(v),
// se(v), byte runs, alignment and the two stuffing rules the tests need.
#pragma once

#include <bit>
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "base/jq_types.h"

namespace jqtest {

class BitWriter {
 public:
  // The low n bits of v, most significant first.
  BitWriter& U(int n, u64 v) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back(((v >> i) & 1) != 0);
    return *this;
  }
  BitWriter& Flag(bool b) { return U(1, b ? 1 : 0); }
  BitWriter& Append(std::initializer_list<u8> bytes) {
    for (u8 b : bytes) U(8, b);
    return *this;
  }
  // Exp-Golomb ue(v): any value up to 2^63 - 2, so tests can write codes longer than a parser accepts.
  BitWriter& Ue(u64 v) {
    const int zeros = std::bit_width(v + 1) - 1;
    U(zeros, 0);
    return U(zeros + 1, v + 1);
  }
  BitWriter& Se(s64 v) { return Ue(v > 0 ? 2 * static_cast<u64>(v) - 1 : 2 * static_cast<u64>(-v)); }
  // Zero bits up to the next byte boundary.
  BitWriter& AlignZero() {
    while (bits_.size() % 8 != 0) bits_.push_back(false);
    return *this;
  }
  // MPEG-4 next_start_code() stuffing: a 0 bit, then 1 bits to the byte boundary.
  BitWriter& StuffMpeg4() {
    Flag(false);
    while (bits_.size() % 8 != 0) bits_.push_back(true);
    return *this;
  }
  size_t BitCount() const { return bits_.size(); }

  // The bits padded with zeros to a whole byte, no stop bit.
  std::vector<u8> Bytes() const {
    std::vector<u8> out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i) {
      if (bits_[i]) out[i / 8] |= static_cast<u8>(0x80 >> (i % 8));
    }
    return out;
  }
  // H.264 rbsp_trailing_bits(): the stop bit and zero alignment.
  std::vector<u8> Rbsp() const {
    BitWriter w = *this;
    w.Flag(true);
    return w.Bytes();
  }
  // The bytes so far, padded with zeros; the writer is left empty.
  std::vector<u8> Take() {
    std::vector<u8> out = Bytes();
    bits_.clear();
    return out;
  }

 private:
  std::vector<bool> bits_;
};

}  // namespace jqtest
