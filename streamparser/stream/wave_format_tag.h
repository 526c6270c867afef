// WAVE format tags (the format tag of a WAVEFORMATEX, or an AVI audio stream
// header's handler read as a little-endian number) as the library's audio codec numbers.
#pragma once

#include "base/jq_types.h"

// The codec number of a format tag; 0 for a tag the library does not name.
u32 MapWaveFormatTag(u32 tag);
