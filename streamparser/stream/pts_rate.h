// Frame rate from the presentation time stamps of consecutive PES packets
// (ISO/IEC 13818-1 2.4.3.7): 90000 / the step between two time stamps.
#pragma once

#include <cstddef>

#include "base/jq_types.h"

// The PES header at pes, n bytes of it there. *lastPts holds the previous time stamp
// (0 = none yet) and takes this one. -1 when the header carries no time stamp, is
// shorter than 14 bytes, is the first one or repeats the last; a result of 0 or less
// means there is no rate.
s32 RateFromPts(const u8* pes, size_t n, u32* lastPts);
