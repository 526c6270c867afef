#include "streamparser/stream/mpeg4_header_rules.h"

#include "streamparser/core/calendar.h"

namespace mpeg4_rules {

void VideoObjectLayerRate(const u8* p, size_t avail, SP_FRAME_INFO* rec, bool* rateFixed) {
  // Rule 1: a layer header whose time increment resolution and fixed increment sit at
  // these bit positions; the rate is their quotient, truncated.
  if (avail >= 8 && p[1] == 0xC8 && p[2] == 0x88) {
    const u32 resolution = (static_cast<u32>(p[3] & 0x7F) << 8 | p[4]) * 2 | p[5] >> 7;
    const u32 increment = (static_cast<u32>(p[5] & 0x1F) << 8 | p[6]) * 4 | p[7] >> 6;
    if (increment != 0) rec->frameRate = static_cast<u32>(static_cast<double>(resolution) / increment);
    return;
  }
  if (avail < 1 || p[0] != 0) return;
  // Rule 3.
  if (avail >= 5 && p[1] == 0x86) {
    const u32 v = ((static_cast<u32>(p[2]) << 14 | p[4] >> 2) & 0xFFFF) | static_cast<u32>(p[3]) << 6;
    rec->frameRate = v > 30 ? 25 : v;
    return;
  }
  // Rule 4.
  if (avail >= 6 && p[1] == 0xC8 && p[2] == 0x08 && p[3] == 0x80) {
    rec->frameRate = static_cast<u32>(p[4] & 0x0F) * 2 | p[5] >> 7;
    return;
  }
  // Rule 5: this rate stands against later user data.
  if (avail >= 6 && p[1] == 0xCA) {
    *rateFixed = true;
    rec->frameRate = p[5] >> 3;
  }
}

size_t UserDataRate(const u8* p, size_t avail, SP_FRAME_INFO* rec) {
  if (avail < kUserDataSkip) return 0;
  const u32 v = p[kUserDataSkip - 1];
  rec->frameRate = v == 255 ? 1 : v > 100 ? 25 : v;
  return kUserDataSkip;
}

size_t GroupOfVopTime(const u8* p, size_t avail, SP_FRAME_INFO* rec) {
  if (avail < kGroupOfVopSkip) return 0;
  rec->hour = p[0] >> 3;
  rec->minute = static_cast<u32>(p[0] & 7) << 3 | p[1] >> 5;
  rec->second = static_cast<u32>(p[1] & 15) << 2 | p[2] >> 6;
  rec->timeStamp = CalendarToSeconds(rec->year, rec->month, rec->day, rec->hour, rec->minute, rec->second);
  return kGroupOfVopSkip;
}

}  // namespace mpeg4_rules
