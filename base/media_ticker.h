// Platform side of the media timer: the performance counter, the processor
// count, and a ticker thread that sleeps to absolute deadlines on a fixed grid
// and calls a function there. The function names the next deadline it needs,
// so between due times nothing runs. Only the media timer uses these.
#pragma once

#include <climits>

#include "base/jq_types.h"

class MediaTicker;

// A deadline that never comes: the ticker rests until WakeMediaTicker.
constexpr s64 kMediaTickerRest = LLONG_MAX;

// Called on the ticker thread. Returns the performance-counter value at which
// the next call is wanted, or kMediaTickerRest. The call comes at the first
// grid point at or after that value, and never twice at one grid point.
using MediaTickFunction = s64 (*)(void* context);

// Monotonic high-resolution counter and its ticks per second.
s64 PlatformPerformanceCounter();
s64 PlatformPerformanceFrequency();

// Processors available to the process, at least 1.
u32 PlatformProcessorCount();

// Starts a resting ticker whose grid points lie periodMs apart. Null on failure.
MediaTicker* StartMediaTicker(u32 periodMs, MediaTickFunction tick, void* context);

// Asks for a call no later than the first grid point at or after deadline (a
// performance-counter value; a past one means the next grid point). A resting
// ticker restarts its grid at deadline, so that the due times of a client
// that starts the timer lie on the grid.
void WakeMediaTicker(MediaTicker* ticker, s64 deadline);

// Ends the ticker thread and waits for it; tick is not called after this
// returns. WakeMediaTicker stays harmless until FreeMediaTicker. Null is ignored.
void StopMediaTicker(MediaTicker* ticker);
// Stops the ticker if needed and frees it. Null is ignored.
void FreeMediaTicker(MediaTicker* ticker);
