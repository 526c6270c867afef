// The device formats' reading of MPEG-4 Visual headers inside a payload: the frame
// rate behind a video object layer code or a user-data code, and the time code of a
// group of VOPs. The ZRPT and raw MPEG-4 parsers scan their payloads for start codes
// and call these at each code; every rule reads only bytes that are there.
#pragma once

#include <cstddef>

#include "base/jq_types.h"
#include "streamparser/core/sp_types.h"

namespace mpeg4_rules {

constexpr u32 kCodeVideoObjectLayer = 0x00000120;
constexpr u32 kCodeUserData = 0x000001B2;
constexpr u32 kCodeGroupOfVop = 0x000001B3;

// Bytes a user-data or group-of-VOP rule consumes after its code.
constexpr size_t kUserDataSkip = 7;
constexpr size_t kGroupOfVopSkip = 3;

// Frame-rate rules for the bytes p[0 .. avail) after a video object layer code,
// tried in order; the first that applies sets rec->frameRate. One of them fixes the
// rate against later user data (*rateFixed = true). A rule whose bytes are not all
// there is skipped, and so is a rate whose divisor is 0.
void VideoObjectLayerRate(const u8* p, size_t avail, SP_FRAME_INFO* rec, bool* rateFixed);

// User data: frameRate from the byte 7 positions after the code's last byte (a value
// above 100 becomes 25, 255 becomes 1). Returns the bytes to skip, 0 when they are
// not all there (nothing is set).
size_t UserDataRate(const u8* p, size_t avail, SP_FRAME_INFO* rec);

// Group of VOPs: hour, minute and second from the time code in the next three bytes,
// and timeStamp from rec's calendar fields as local time. Returns the bytes to skip,
// 0 when they are not all there (nothing is set).
size_t GroupOfVopTime(const u8* p, size_t avail, SP_FRAME_INFO* rec);

}  // namespace mpeg4_rules
