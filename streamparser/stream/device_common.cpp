/*
 * Plain helpers decode header fields and checksum payload bytes, while two small classes remember
 * something between frames. LocalTime reuses its last successful conversion. VideoSequence judges
 * each number against the one before, so one object must see a single stream's numbers in frame
 * order.
 */
#include "streamparser/stream/device_common.h"

#include <ctime>

#include "streamparser/core/calendar.h"
#include "streamparser/core/crc32.h"

namespace device_common {

namespace {

constexpr u32 kAudioRates[] = {8000, 4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000};
constexpr u32 kAudioRateCount = sizeof kAudioRates / sizeof kAudioRates[0];
constexpr u32 kDefaultAudioRate = 8000;

constexpr u32 kCodec8BitA = 7;
constexpr u32 kCodec8BitB = 30;

constexpr u32 kYearBase = 2000;

}  // namespace

u32 AudioSampleRate(u32 rateIndex) {
  return rateIndex < kAudioRateCount ? kAudioRates[rateIndex] : kDefaultAudioRate;
}

u32 AudioBitsPerSample(u32 codec) { return codec == kCodec8BitA || codec == kCodec8BitB ? 8u : 16u; }

void UnpackDateTime(u32 packed, SP_FRAME_INFO* rec) {
  // The value 0x60CAE1C9 unpacks to 2024-03-05 14:07:09. Nothing is range-checked, so a month of 0
  // or 15 passes through.
  rec->second = packed & 0x3F;
  rec->minute = (packed >> 6) & 0x3F;
  rec->hour = (packed >> 12) & 0x1F;
  rec->day = (packed >> 17) & 0x1F;
  rec->month = (packed >> 22) & 0x0F;
  rec->year = (packed >> 26) + kYearBase;
  rec->millisecond = 0;
}

bool LocalTime::Set(u32 seconds, SP_FRAME_INFO* rec) {
  // valid_ tells an empty cache from a kept conversion of second 0.
  if (!valid_ || seconds != seconds_) {
    std::tm tm{};
    if (!ToLocalTime(seconds, &tm)) return false;
    fields_[0] = static_cast<u32>(tm.tm_year + 1900);
    fields_[1] = static_cast<u32>(tm.tm_mon + 1);
    fields_[2] = static_cast<u32>(tm.tm_mday);
    fields_[3] = static_cast<u32>(tm.tm_hour);
    fields_[4] = static_cast<u32>(tm.tm_min);
    fields_[5] = static_cast<u32>(tm.tm_sec);
    seconds_ = seconds;
    valid_ = true;
  }
  rec->year = fields_[0];
  rec->month = fields_[1];
  rec->day = fields_[2];
  rec->hour = fields_[3];
  rec->minute = fields_[4];
  rec->second = fields_[5];
  rec->millisecond = 0;
  return true;
}

bool VideoSequence::Gap(u32 seq) {
  // The sum wraps at 32 bits, and a last number of 0xFFFFFFFF equals kNone, so whatever number
  // follows it counts as in order.
  if (last_ == kNone || last_ + 1 == seq) {
    last_ = seq;
    return false;
  }
  if (last_ == seq) return false;
  last_ = seq;
  return true;
}

u32 SumLe32Words(const u8* p, size_t n) {
  u32 sum = 0;
  size_t i = 0;
  for (; n - i >= 4; i += 4) sum += Le32(p + i);
  u32 tail = 0;
  // Bytes 01 00 00 00 02 03 give 1 from the loop above and a tail of 0x0302, so 0x0303 in all.
  for (size_t k = 0; i + k < n; ++k) tail |= static_cast<u32>(p[i + k]) << (8 * k);
  return sum + tail;
}

u32 XorBytes(const u8* p, size_t n) {
  if (n < 2) return 0;
  u8 x = 0;
  for (size_t i = 0; i < n; ++i) x ^= p[i];
  return x;
}

u32 PayloadChecksum(u8 method, const u8* p, size_t n) {
  switch (method) {
    case kSumWords:
      return SumLe32Words(p, n);
    case kSumXor:
      return XorBytes(p, n);
    case kSumCrc32:
      return Crc32(p, n);
    default:
      return 0;
  }
}

}  // namespace device_common
