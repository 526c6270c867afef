// Win32 back-end of the media timer: QueryPerformanceCounter for due times,
// GetSystemInfo for the processor count, and one periodic multimedia timer
// (timeSetEvent, 1 ms resolution) whose callbacks are the ticker's grid
// points. At each grid point the tick function runs when a deadline it asked
// for has come; otherwise the callback only reads the counter.
#include <algorithm>
#include <atomic>
#include <new>

#include "base/media_ticker.h"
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

// Lowers cell to value unless it already holds a smaller one.
void StoreMin(std::atomic<s64>* cell, s64 value) {
  s64 seen = cell->load(std::memory_order_acquire);
  while (value < seen && !cell->compare_exchange_weak(seen, value, std::memory_order_acq_rel)) {
  }
}

}  // namespace

class MediaTicker {
 public:
  MediaTicker(MediaTickFunction tick, void* context) : tick_(tick), context_(context) {}
  ~MediaTicker() { Stop(); }

  bool Start(u32 periodMs) {
    // Synchronous kill: timeKillEvent returns only once a running callback has ended.
    timerId_ = timeSetEvent(periodMs, 1, &MediaTicker::OnTimer, reinterpret_cast<DWORD_PTR>(this),
                            TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
    return timerId_ != 0;
  }

  void Wake(s64 deadline) {
    if (deadline != kMediaTickerRest) StoreMin(&wanted_, deadline);
  }

  void Stop() {
    if (timerId_ == 0) return;
    stopping_.store(true, std::memory_order_release);
    timeKillEvent(timerId_);
    timerId_ = 0;
    // Belt and braces where the kill does not wait: a callback that already
    // looked at stopping_ finishes before the ticker may go.
    while (inCallback_.load(std::memory_order_acquire)) Sleep(0);
  }

 private:
  static void CALLBACK OnTimer(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    reinterpret_cast<MediaTicker*>(user)->OnGridPoint();
  }

  void OnGridPoint() {
    // One callback at a time, and none once stopping.
    if (inCallback_.exchange(true, std::memory_order_acq_rel)) return;
    if (!stopping_.load(std::memory_order_acquire)) {
      const s64 wanted = wanted_.load(std::memory_order_acquire);
      if (wanted != kMediaTickerRest && PlatformPerformanceCounter() >= wanted) {
        // A Wake from now on asks for the next grid point at the latest.
        wanted_.store(kMediaTickerRest, std::memory_order_release);
        StoreMin(&wanted_, tick_(context_));
      }
    }
    inCallback_.store(false, std::memory_order_release);
  }

  // Kept for the life of the ticker.
  const MediaTickFunction tick_;
  void* const context_;
  UINT timerId_ = 0;

  // Shared by the timer callback and the callers of Wake and Stop.
  std::atomic<s64> wanted_{kMediaTickerRest};  // the earliest deadline asked for since the last tick
  std::atomic<bool> inCallback_{false};
  std::atomic<bool> stopping_{false};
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
  auto* ticker = new (std::nothrow) MediaTicker(tick, context);
  if (ticker == nullptr) return nullptr;
  if (!ticker->Start(periodMs)) {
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
