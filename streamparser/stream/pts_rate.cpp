#include "streamparser/stream/pts_rate.h"

#include "streamparser/core/byte_reader.h"

namespace {

constexpr u32 kPtsClock = 90000;
constexpr u8 kPtsOnly = 2;
constexpr u8 kPtsAndDts = 3;

}  // namespace

// ISO/IEC 13818-1 2.4.3.6: PTS_DTS_flags in byte 7, the 33-bit PTS in bytes 9-13,
// each of its three pieces followed by a marker bit. Only the low 32 bits are kept.
s32 RateFromPts(const u8* pes, size_t n, u32* lastPts) {
  ByteReader r(pes, n);
  u8 flags = 0;
  u8 b[5] = {};
  if (lastPts == nullptr || !r.Skip(7) || !r.U8(&flags) || !r.Skip(1) || !r.Bytes(b, sizeof b)) return -1;
  const u8 ptsDts = flags >> 6;
  if (ptsDts != kPtsOnly && ptsDts != kPtsAndDts) return -1;
  u32 pts = 0;
  if ((b[0] & 1) != 0) pts |= static_cast<u32>(b[0] >> 1 & 0x03) << 30 | static_cast<u32>(b[1]) << 22;
  if ((b[2] & 1) != 0) pts |= static_cast<u32>(b[2] >> 1) << 15 | static_cast<u32>(b[3]) << 7;
  if ((b[4] & 1) != 0) pts |= static_cast<u32>(b[4] >> 1);
  if (*lastPts == 0) {
    *lastPts = pts;
    return -1;
  }
  if (pts == *lastPts) return -1;
  const s32 step = static_cast<s32>(pts - *lastPts);
  *lastPts = pts;
  return static_cast<s32>(kPtsClock) / step;
}
