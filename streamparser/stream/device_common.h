// What the device recording formats (ZRAV, ZRPT, New, ZROld, CGI) share: the
// audio rate table, the packed recording time, little-endian fields of bytes
// already bounds-checked, video sequence continuity and the payload checksums.
#pragma once

#include <cstddef>

#include "base/jq_types.h"
#include "streamparser/core/sp_types.h"

namespace device_common {

// Little-endian fields at p; the caller has checked that the bytes are there.
inline u16 Le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
inline u32 Le32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

// Sample rate of an audio header's rate index; an index past the table gives 8000 Hz.
u32 AudioSampleRate(u32 rateIndex);
// Bits per sample of an audio codec number: 8 for codecs 7 and 30, 16 for every other.
u32 AudioBitsPerSample(u32 codec);

// Sets year .. second of rec from a packed recording time (bits 0-5 second, 6-11 minute,
// 12-16 hour, 17-21 day, 22-25 month, 26-31 year - 2000); millisecond becomes 0.
void UnpackDateTime(u32 packed, SP_FRAME_INFO* rec);

// Recording times stored as seconds since 1970 (HB, CGI), as local calendar fields.
// Frames of one second share their fields, so the conversion of the last second is kept.
class LocalTime {
 public:
  // Sets year .. second of rec (millisecond 0) from seconds; false, leaving rec as it is,
  // when the C library cannot convert them.
  bool Set(u32 seconds, SP_FRAME_INFO* rec);

 private:
  bool valid_ = false;  // kept: the last conversion
  u32 seconds_ = 0;
  u32 fields_[6] = {};
};

// Continuity of the video sequence numbers of one stream. A number one past the last,
// or the same as the last, is in order; any other number is a gap (frames were lost
// before it) and becomes the new last.
class VideoSequence {
 public:
  // Takes the next video frame's number; true when frames were lost before it.
  bool Gap(u32 seq);

 private:
  static constexpr u32 kNone = 0xFFFFFFFFu;
  u32 last_ = kNone;  // kept for the life of the stream
};

// Payload checksum methods.
enum PayloadSumMethod : u8 {
  kSumWords = 0,  // wrapping sum of little-endian u32 words, a 1-3 byte tail as one more word
  kSumXor = 1,    // XOR of the bytes; 0 for fewer than 2 bytes
  kSumCrc32 = 2,  // IEEE 802.3 CRC-32
};

u32 SumLe32Words(const u8* p, size_t n);
u32 XorBytes(const u8* p, size_t n);
// The checksum of n payload bytes by method; 0 for a method without a checksum, so
// such a payload passes only when the value stored for it is 0.
u32 PayloadChecksum(u8 method, const u8* p, size_t n);

}  // namespace device_common
