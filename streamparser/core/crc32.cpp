// Two implementations: on x86 processors with carry-less multiply, 64-byte blocks
// are folded with PCLMULQDQ (the folding method of Intel's white paper "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ"); everywhere else, and for
// the tail, slice-by-16: sixteen 256-entry tables fold 16 bytes per step with
// independent look-ups instead of one dependent look-up per byte.
#include "streamparser/core/crc32.h"

#include <array>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define JQ_CRC32_CLMUL 1
#include <immintrin.h>
#endif

namespace {

constexpr u32 kPolynomial = 0xEDB88320u;
constexpr size_t kSlices = 16;

using Tables = std::array<std::array<u32, 256>, kSlices>;

// tables[0] is the classic byte table; tables[k][b] is the CRC of byte b followed by k zero bytes.
constexpr Tables MakeTables() {
  Tables t{};
  for (u32 b = 0; b < 256; ++b) {
    u32 c = b;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][b] = c;
  }
  for (size_t k = 1; k < kSlices; ++k) {
    for (u32 b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = MakeTables();

// Little-endian load regardless of the host's byte order and alignment.
inline u32 Load32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

// Folds n bytes into the running register c (the complemented CRC).
u32 SliceBy16(const u8* data, size_t n, u32 c) {
  const auto& t = kTables;
  while (n >= kSlices) {
    const u32 w0 = Load32(data) ^ c;
    const u32 w1 = Load32(data + 4);
    const u32 w2 = Load32(data + 8);
    const u32 w3 = Load32(data + 12);
    c = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
        t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
        t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
        t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    data += kSlices;
    n -= kSlices;
  }
  while (n-- > 0) c = (c >> 8) ^ t[0][(c ^ *data++) & 0xFF];
  return c;
}

#ifdef JQ_CRC32_CLMUL
// Below this size the set-up of the folding costs more than it saves.
constexpr size_t kClmulMinBytes = 128;

#define JQ_CLMUL_TARGET __attribute__((target("pclmul,sse2")))

JQ_CLMUL_TARGET inline __m128i Load128(const u8* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// acc folded over 128 bits with the constants k, then next added.
JQ_CLMUL_TARGET inline __m128i Fold128(__m128i acc, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Folds n bytes (n >= 64, a multiple of 16) into the running register c.
JQ_CLMUL_TARGET u32 FoldClmul(const u8* buf, size_t n, u32 c) {
  // x^(4*128+32) mod P, x^(4*128-32) mod P (bit-reflected), for folding by 512 bits.
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
  // x^(128+32), x^(128-32): folding by 128 bits.
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
  // x^64 mod P: folding 96 bits to 64.
  const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124LL);
  // P' and mu for the Barrett reduction to 32 bits.
  const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);

  __m128i x1 = _mm_xor_si128(Load128(buf), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x2 = Load128(buf + 16);
  __m128i x3 = Load128(buf + 32);
  __m128i x4 = Load128(buf + 48);
  buf += 64;
  n -= 64;
  while (n >= 64) {
    x1 = Fold128(x1, k1k2, Load128(buf));
    x2 = Fold128(x2, k1k2, Load128(buf + 16));
    x3 = Fold128(x3, k1k2, Load128(buf + 32));
    x4 = Fold128(x4, k1k2, Load128(buf + 48));
    buf += 64;
    n -= 64;
  }
  x1 = Fold128(x1, k3k4, x2);
  x1 = Fold128(x1, k3k4, x3);
  x1 = Fold128(x1, k3k4, x4);
  while (n >= 16) {
    x1 = Fold128(x1, k3k4, Load128(buf));
    buf += 16;
    n -= 16;
  }
  // 128 bits to 64.
  __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5k0, 0x00), t);
  // Barrett reduction to 32 bits.
  t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<u32>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

bool HasClmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
}
#endif

}  // namespace

u32 Crc32(const u8* data, size_t n, u32 crc) {
  if (data == nullptr) return crc;
  u32 c = ~crc;
#ifdef JQ_CRC32_CLMUL
  if (n >= kClmulMinBytes && HasClmul()) {
    const size_t folded = n & ~static_cast<size_t>(15);
    c = FoldClmul(data, folded, c);
    data += folded;
    n -= folded;
  }
#endif
  return ~SliceBy16(data, n, c);
}

u32 Crc32Tables(const u8* data, size_t n, u32 crc) {
  if (data == nullptr) return crc;
  return ~SliceBy16(data, n, ~crc);
}
