// Platform side of the media timer: the performance counter, the processor
// count, and a ticker thread that calls a function at fixed absolute
// deadlines and can rest while there is nothing to tick for. Only the media
// timer uses these.
#pragma once

#include "base/jq_types.h"

class MediaTicker;

// Returns false when no further ticks are needed until WakeMediaTicker.
using MediaTickFunction = bool (*)(void* context);

// Monotonic high-resolution counter and its ticks per second.
s64 PlatformPerformanceCounter();
s64 PlatformPerformanceFrequency();

// Processors available to the process, at least 1.
u32 PlatformProcessorCount();

// Starts a thread that calls tick(context) every periodMs. Null on failure.
MediaTicker* StartMediaTicker(u32 periodMs, MediaTickFunction tick, void* context);

// Resumes ticking after tick returned false: the next tick comes at once and
// the period grid restarts from it. A wake while ticking changes nothing.
void WakeMediaTicker(MediaTicker* ticker);

// Ends the ticker thread and waits for it; tick is not called after this
// returns. Null is ignored.
void StopMediaTicker(MediaTicker* ticker);
