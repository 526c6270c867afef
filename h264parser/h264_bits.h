// Bit reader over an H.264 RBSP: fixed-width fields and Exp-Golomb codes,
// most significant bit first.
//
// Headers of real streams sometimes end early (truncated VUI is common), so a
// read past the end does not stop the parse: it yields zero bits and marks the
// reader failed. Callers that loop on data-driven counts or terminators check
// Failed() so damaged input ends the loop instead of spinning on zeros.
#pragma once

#include <bit>
#include <cstring>

#include "base/jq_types.h"

namespace h264 {

class BitReader {
 public:
  BitReader() = default;
  BitReader(const u8* data, s32 length) { Init(data, length); }

  void Init(const u8* data, s32 length) {
    data_ = data;
    size_ = length > 0 ? static_cast<u64>(length) : 0;
    bitIndex_ = 0;
    failed_ = false;
  }

  // n in 0..32.
  [[nodiscard]] u32 ReadBits(u32 n) {
    if (n == 0) return 0;
    const u64 window = Peek57();
    Advance(n);
    return static_cast<u32>(window >> (64 - n));
  }
  [[nodiscard]] bool ReadFlag() { return ReadBits(1) != 0; }
  void SkipBits(u64 n) { Advance(n); }

  // ue(v), ISO/IEC 14496-10 9.1. Codes of up to 31 leading zeros decode to
  // 0..2^32-2; a longer run of zeros is no code we accept: the reader fails and
  // the result is 0xFFFFFFFF, which every range check refuses.
  [[nodiscard]] u32 ReadUe() {
    const u64 window = Peek57();
    const u32 leadingZeros = static_cast<u32>(std::countl_zero(window));
    if (leadingZeros > 31) {
      Advance(32);
      failed_ = true;
      return 0xFFFFFFFFu;
    }
    Advance(leadingZeros + 1);
    const u64 value = (u64{1} << leadingZeros) - 1 + ReadBits(leadingZeros);
    return static_cast<u32>(value);
  }

  // se(v), ISO/IEC 14496-10 9.1.1: k maps to (-1)^(k+1) * Ceil(k / 2), so every
  // accepted code fits -(2^31-1)..2^31-1; the refused code reads as 0.
  [[nodiscard]] s32 ReadSe() {
    const u32 k = ReadUe();
    if (k == 0xFFFFFFFFu) return 0;
    const s64 magnitude = (static_cast<s64>(k) + 1) / 2;
    return static_cast<s32>((k & 1) != 0 ? magnitude : -magnitude);
  }
  void SkipUe() { (void)ReadUe(); }
  void SkipSe() { (void)ReadUe(); }

  u64 BitIndex() const { return bitIndex_; }
  u64 SizeInBits() const { return size_ * 8; }
  u64 BitsLeft() const { return bitIndex_ < size_ * 8 ? size_ * 8 - bitIndex_ : 0; }
  // True once a read went past the end or met an undecodable code.
  bool Failed() const { return failed_; }

 private:
  // The next bits from the bit index in the top of a 64-bit word; at least 57
  // of them are valid, and bytes past the end read as zero.
  u64 Peek57() const {
    const u64 byte = bitIndex_ >> 3;
    u64 word = 0;
    if (byte < size_ && size_ - byte >= 8) {
      u8 raw[8];
      std::memcpy(raw, data_ + byte, 8);
      for (u8 b : raw) word = (word << 8) | b;
    } else {
      for (u64 i = 0; i < 8; ++i) word = (word << 8) | (byte + i < size_ ? data_[byte + i] : 0);
    }
    return word << (bitIndex_ & 7);
  }

  void Advance(u64 n) {
    bitIndex_ = n <= kMaxIndex - bitIndex_ ? bitIndex_ + n : kMaxIndex;
    if (bitIndex_ > size_ * 8) failed_ = true;
  }

  static constexpr u64 kMaxIndex = u64{1} << 62;

  const u8* data_ = nullptr;
  u64 size_ = 0;  // bytes
  u64 bitIndex_ = 0;
  bool failed_ = false;
};

}  // namespace h264
