// Bounds-checked reader over a span of bytes that came from outside (a file,
// a stream, a saved index). Every read says whether it succeeded; the first
// failure is sticky, so a sequence of reads can be checked once at its end.
// Lengths are always compared as n <= size - pos, which cannot wrap. Sub(n)
// gives a child reader limited to the next n bytes (one box, chunk, object or
// block), so no field can be read from its neighbour.
#pragma once

#include <cstddef>
#include <cstring>

#include "base/jq_types.h"

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const u8* data, size_t size) : data_(data), size_(data != nullptr ? size : 0) {}

  size_t Size() const { return size_; }
  size_t Pos() const { return pos_; }
  size_t Remaining() const { return size_ - pos_; }
  // False once any read or skip has failed.
  bool Ok() const { return ok_; }
  // The bytes not read yet (null for an empty reader).
  const u8* Here() const { return data_ != nullptr ? data_ + pos_ : nullptr; }
  bool HasBytes(size_t n) const { return ok_ && n <= size_ - pos_; }

  [[nodiscard]] bool Skip(size_t n) {
    if (!Need(n)) return false;
    pos_ += n;
    return true;
  }
  // Moves to an absolute position inside the span (pos == Size() is allowed).
  [[nodiscard]] bool Seek(size_t pos) {
    if (!ok_ || pos > size_) return Fail();
    pos_ = pos;
    return true;
  }

  [[nodiscard]] bool U8(u8* v) {
    if (!Need(1)) return false;
    *v = data_[pos_++];
    return true;
  }
  [[nodiscard]] bool Le16(u16* v) { return Int(v, 2, false); }
  [[nodiscard]] bool Le32(u32* v) { return Int(v, 4, false); }
  [[nodiscard]] bool Le64(u64* v) { return Int(v, 8, false); }
  [[nodiscard]] bool Be16(u16* v) { return Int(v, 2, true); }
  [[nodiscard]] bool Be24(u32* v) { return Int(v, 3, true); }
  [[nodiscard]] bool Be32(u32* v) { return Int(v, 4, true); }
  [[nodiscard]] bool Be64(u64* v) { return Int(v, 8, true); }
  // Four bytes as a code, first byte most significant ("ftyp", "AVI ").
  [[nodiscard]] bool FourCC(u32* v) { return Be32(v); }
  // n raw bytes copied out (a GUID is Bytes(guid, 16)).
  [[nodiscard]] bool Bytes(void* out, size_t n) {
    if (!Need(n)) return false;
    if (n != 0) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  // A pointer to the next n bytes, which stay where they are; the reader moves past them.
  [[nodiscard]] bool Span(size_t n, const u8** out) {
    if (!Need(n)) return false;
    *out = data_ + pos_;
    pos_ += n;
    return true;
  }
  // A child reader over the next n bytes; this reader moves past them. On
  // failure both this reader and the child are failed.
  [[nodiscard]] bool Sub(size_t n, ByteReader* child) {
    if (!Need(n)) {
      *child = ByteReader();
      child->ok_ = false;
      return false;
    }
    *child = ByteReader(data_ + pos_, n);
    pos_ += n;
    return true;
  }
  // True when the next bytes equal the n bytes at expected; reads nothing.
  bool Peek(const void* expected, size_t n) const {
    return HasBytes(n) && (n == 0 || std::memcmp(data_ + pos_, expected, n) == 0);
  }

 private:
  bool Fail() {
    ok_ = false;
    return false;
  }
  bool Need(size_t n) { return HasBytes(n) ? true : Fail(); }

  template <typename T>
  bool Int(T* v, size_t n, bool bigEndian) {
    if (!Need(n)) return false;
    T x = 0;
    for (size_t i = 0; i < n; ++i) {
      const T b = data_[pos_ + (bigEndian ? i : n - 1 - i)];
      x = static_cast<T>(x << 8 | b);
    }
    *v = x;
    pos_ += n;
    return true;
  }

  const u8* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool ok_ = true;
};
