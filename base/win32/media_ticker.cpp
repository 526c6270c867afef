// Win32 back-end of the media timer: QueryPerformanceCounter for due times,
// GetSystemInfo for the processor count, and the multimedia timer
// (timeSetEvent, 1 ms resolution) as the ticker. The ticker arms one-shot
// events for the grid point of the next deadline asked for, so that between
// due times nothing runs, as on POSIX: a periodic 1 ms event would wake the
// process a thousand times a second with nothing to do.
#include "base/media_ticker.h"

#include <algorithm>
#include <climits>
#include <new>
#include <utility>
#include <vector>

#include "base/ticker_grid.h"
#include "base/win32/win32_api.h"
// After windows.h: the multimedia timer declarations need its types.
#include <mmsystem.h>

namespace {

s64 CounterFrequency() {
  static const s64 frequency = [] {
    LARGE_INTEGER f{};
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? static_cast<s64>(f.QuadPart) : 1;
  }();
  return frequency;
}

// The keep-alive event's delay (see Start), at most the timer's longest.
constexpr UINT kKeepAliveMs = 60000;

// Events armed at once at most: the one for the next grid point and a few
// earlier ones that a nearer deadline overtook (they fire and find nothing due).
constexpr size_t kMaxArmed = 8;

}  // namespace

class MediaTicker {
 public:
  MediaTicker(s64 period, MediaTickFunction tick, void* context)
      : period_(period),
        ticksPerMs_(std::max<s64>(1, CounterFrequency() / 1000)),
        tick_(tick),
        context_(context) {
    InitializeCriticalSection(&lock_);
  }

  ~MediaTicker() {
    Stop();
    DeleteCriticalSection(&lock_);
  }

  // False when the system has no multimedia timer or memory is short.
  bool Start() {
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) return false;
    keepAliveMs_ = std::clamp<UINT>(kKeepAliveMs, caps.wPeriodMin, caps.wPeriodMax);
    try {
      armed_.reserve(kMaxArmed);
    } catch (...) {
      return false;
    }
    // One far event stays armed while the ticker lives, so the system's timer
    // thread lives exactly as long as the ticker (as under a periodic event)
    // instead of coming and going with the due times.
    EnterCriticalSection(&lock_);
    const bool armed = ArmKeepAlive();
    LeaveCriticalSection(&lock_);
    return armed;
  }

  void Wake(s64 deadline) {
    if (deadline == kMediaTickerRest) return;
    EnterCriticalSection(&lock_);
    if (wanted_ == kMediaTickerRest && !ticking_) origin_ = deadline;
    if (deadline < wanted_) {
      wanted_ = deadline;
      if (!ticking_) ArmForWanted();
    }
    LeaveCriticalSection(&lock_);
  }

  void Stop() {
    EnterCriticalSection(&lock_);
    stopping_ = true;
    std::vector<std::pair<UINT, s64>> armed;
    armed.swap(armed_);
    armedAt_ = kMediaTickerRest;
    const UINT keepAlive = keepAlive_;
    keepAlive_ = 0;
    LeaveCriticalSection(&lock_);
    // Events armed synchronous-kill: timeKillEvent returns once a running callback has ended.
    for (const auto& event : armed) timeKillEvent(event.first);
    if (keepAlive != 0) timeKillEvent(keepAlive);
    for (;;) {
      EnterCriticalSection(&lock_);
      const int running = inCallbacks_;
      LeaveCriticalSection(&lock_);
      if (running == 0) break;
      Sleep(0);
    }
  }

 private:
  static void CALLBACK OnTimer(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    reinterpret_cast<MediaTicker*>(user)->OnEvent(id);
  }

  void OnEvent(UINT id) {
    EnterCriticalSection(&lock_);
    if (id == keepAlive_) {
      keepAlive_ = 0;
      if (!stopping_) ArmKeepAlive();
      LeaveCriticalSection(&lock_);
      return;
    }
    Disarm(id);
    if (stopping_ || ticking_ || wanted_ == kMediaTickerRest) {
      LeaveCriticalSection(&lock_);
      return;
    }
    ++inCallbacks_;
    const s64 now = PlatformPerformanceCounter();
    const s64 at = GridCeil(std::max(wanted_, earliest_));
    if (now < at) {
      ArmAt(at);  // early (the timer's millisecond is coarse), or an event a nearer deadline overtook
    } else {
      const s64 point = GridFloor(now);
      earliest_ = point > kMediaTickerRest - period_ ? kMediaTickerRest : point + period_;
      wanted_ = kMediaTickerRest;
      ticking_ = true;
      LeaveCriticalSection(&lock_);
      const s64 next = tick_(context_);
      EnterCriticalSection(&lock_);
      ticking_ = false;
      wanted_ = std::min(wanted_, next);
      if (!stopping_) ArmForWanted();
    }
    --inCallbacks_;
    LeaveCriticalSection(&lock_);
  }

  // With lock_ held.
  bool ArmKeepAlive() {
    keepAlive_ = timeSetEvent(keepAliveMs_, 1000, &MediaTicker::OnTimer, reinterpret_cast<DWORD_PTR>(this),
                              TIME_ONESHOT | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
    return keepAlive_ != 0;
  }

  // With lock_ held: forgets a fired event; armedAt_ becomes the earliest of those left.
  void Disarm(UINT id) {
    armed_.erase(std::remove_if(armed_.begin(), armed_.end(), [id](const auto& e) { return e.first == id; }),
                 armed_.end());
    armedAt_ = kMediaTickerRest;
    for (const auto& event : armed_) armedAt_ = std::min(armedAt_, event.second);
  }

  // With lock_ held: an event for the grid point of wanted_, unless one is armed by then.
  void ArmForWanted() {
    if (wanted_ != kMediaTickerRest) ArmAt(GridCeil(std::max(wanted_, earliest_)));
  }

  void ArmAt(s64 at) {
    if (stopping_ || at == kMediaTickerRest || armedAt_ <= at || armed_.size() >= kMaxArmed) return;
    const s64 now = PlatformPerformanceCounter();
    const s64 ahead = at > now ? at - now : 0;
    const s64 ms = std::clamp<s64>((ahead + ticksPerMs_ - 1) / ticksPerMs_, 1, 1000000);
    const UINT id =
        timeSetEvent(static_cast<UINT>(ms), 1, &MediaTicker::OnTimer, reinterpret_cast<DWORD_PTR>(this),
                     TIME_ONESHOT | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
    if (id == 0) return;  // no event: the next Wake tries again
    armed_.emplace_back(id, at);
    armedAt_ = at;
  }

  // The grid points around t (with the lock held).
  s64 GridCeil(s64 t) const { return TickerGridCeil(origin_, period_, t); }
  s64 GridFloor(s64 t) const { return TickerGridFloor(origin_, period_, t); }

  // Kept for the life of the ticker.
  const s64 period_;      // grid spacing in counter ticks
  const s64 ticksPerMs_;  // counter ticks per millisecond
  const MediaTickFunction tick_;
  void* const context_;

  // Guarded by lock_.
  CRITICAL_SECTION lock_;
  s64 wanted_ = kMediaTickerRest;            // the earliest deadline asked for since the last tick
  s64 origin_ = 0;                           // a point of the grid
  s64 earliest_ = LLONG_MIN;                 // the grid point after the last tick
  s64 armedAt_ = kMediaTickerRest;           // grid point of the earliest armed event
  std::vector<std::pair<UINT, s64>> armed_;  // events armed and not yet fired, with their grid points
  UINT keepAlive_ = 0;                       // the far event of Start
  UINT keepAliveMs_ = kKeepAliveMs;
  int inCallbacks_ = 0;   // callbacks between their first and last look at the state
  bool ticking_ = false;  // tick_ is running
  bool stopping_ = false;
};

s64 PlatformPerformanceCounter() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<s64>(now.QuadPart);
}

s64 PlatformPerformanceFrequency() { return CounterFrequency(); }

u32 PlatformProcessorCount() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<u32>(info.dwNumberOfProcessors) : 1;
}

MediaTicker* StartMediaTicker(u32 periodMs, MediaTickFunction tick, void* context) {
  if (periodMs == 0 || tick == nullptr) return nullptr;
  const s64 period = CounterFrequency() / 1000 * static_cast<s64>(periodMs);
  if (period <= 0) return nullptr;
  auto* ticker = new (std::nothrow) MediaTicker(period, tick, context);
  if (ticker == nullptr) return nullptr;
  if (!ticker->Start()) {
    delete ticker;
    return nullptr;
  }
  return ticker;
}

void WakeMediaTicker(MediaTicker* ticker, s64 deadline) {
  if (ticker != nullptr) ticker->Wake(deadline);
}

void StopMediaTicker(MediaTicker* ticker) {
  if (ticker != nullptr) ticker->Stop();
}

void FreeMediaTicker(MediaTicker* ticker) { delete ticker; }
