// The grid of the media ticker, points origin + k * period of the performance
// counter, as both back-ends place their wake-ups on it.
#pragma once

#include "base/media_ticker.h"

// The first grid point at or after t (kMediaTickerRest past the counter's range).
inline s64 TickerGridCeil(s64 origin, s64 period, s64 t) {
  if (t <= origin) return origin - (origin - t) / period * period;
  const s64 steps = (t - origin) / period + ((t - origin) % period != 0 ? 1 : 0);
  if (steps > (kMediaTickerRest - origin) / period) return kMediaTickerRest;
  return origin + steps * period;
}

// The last grid point at or before t.
inline s64 TickerGridFloor(s64 origin, s64 period, s64 t) {
  if (t >= origin) return origin + (t - origin) / period * period;
  const s64 back = origin - t;
  return origin - (back / period + (back % period != 0 ? 1 : 0)) * period;
}
