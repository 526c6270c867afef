// POSIX back-end of the media timer. The performance counter is
// CLOCK_MONOTONIC in nanoseconds. The ticker thread sleeps to absolute
// deadlines on that clock (a condition variable's timed wait measured on
// CLOCK_MONOTONIC: the same kernel timer as clock_nanosleep with
// TIMER_ABSTIME, and a wake for an earlier deadline can cut it short), so a
// late wake-up does not push later ticks back. Grid points missed entirely (a
// stalled process) are skipped instead of being ticked in a burst.
#include "base/media_ticker.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <new>

#include "base/jq_thread.h"
#include "base/posix/posix_sync.h"
#include "base/ticker_grid.h"

namespace {

constexpr s64 kNsPerSecond = 1000000000;
constexpr s64 kNsPerMs = 1000000;

s64 MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<s64>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

timespec ToTimespec(s64 ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
  ts.tv_nsec = static_cast<long>(ns % kNsPerSecond);
  return ts;
}

}  // namespace

class MediaTicker {
 public:
  MediaTicker(s64 periodNs, MediaTickFunction tick, void* context)
      : periodNs_(periodNs), tick_(tick), context_(context) {}

  ~MediaTicker() {
    Stop();
    if (condReady_) pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
  }

  bool Start() {
    condReady_ = jq_posix::InitMonotonicCond(&cond_);
    if (!condReady_) return false;
    threadStarted_ = thread_.Start(0, &MediaTicker::Body, this, 0, nullptr) != 0;
    return threadStarted_;
  }

  void Wake(s64 deadline) {
    if (deadline == kMediaTickerRest) return;
    pthread_mutex_lock(&mutex_);
    if (wanted_ == kMediaTickerRest && !ticking_) origin_ = deadline;
    if (deadline < wanted_) {
      wanted_ = deadline;
      pthread_cond_signal(&cond_);
    }
    pthread_mutex_unlock(&mutex_);
  }

  void Stop() {
    if (!threadStarted_) return;
    pthread_mutex_lock(&mutex_);
    stop_ = true;
    pthread_cond_signal(&cond_);
    pthread_mutex_unlock(&mutex_);
    thread_.Wait(JQ_INFINITE);
    threadStarted_ = false;
  }

 private:
  static u32 JQ_STDCALL Body(void* self) {
    static_cast<MediaTicker*>(self)->Run();
    return 0;
  }

  void Run() {
    pthread_mutex_lock(&mutex_);
    while (!stop_) {
      if (wanted_ == kMediaTickerRest) {
        pthread_cond_wait(&cond_, &mutex_);
        continue;
      }
      const s64 at = GridCeil(std::max(wanted_, earliest_));
      const s64 now = MonotonicNs();
      if (now < at) {
        // Returns at the deadline, or earlier for a nearer one or a stop: decide again.
        const timespec ts = ToTimespec(at);
        pthread_cond_timedwait(&cond_, &mutex_, &ts);
        continue;
      }
      const s64 point = GridFloor(now);
      earliest_ = point > kMediaTickerRest - periodNs_ ? kMediaTickerRest : point + periodNs_;
      wanted_ = kMediaTickerRest;
      ticking_ = true;
      pthread_mutex_unlock(&mutex_);
      const s64 next = tick_(context_);
      pthread_mutex_lock(&mutex_);
      ticking_ = false;
      wanted_ = std::min(wanted_, next);
    }
    pthread_mutex_unlock(&mutex_);
  }

  // The grid points around t (with the lock held).
  s64 GridCeil(s64 t) const { return TickerGridCeil(origin_, periodNs_, t); }
  s64 GridFloor(s64 t) const { return TickerGridFloor(origin_, periodNs_, t); }

  // Kept for the life of the ticker.
  JQ_SOFT_BASE::CJQThread thread_;
  bool threadStarted_ = false;
  bool condReady_ = false;
  const s64 periodNs_;
  const MediaTickFunction tick_;
  void* const context_;

  // Guarded by mutex_.
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond_{};
  s64 wanted_ = kMediaTickerRest;  // the earliest deadline asked for since the last tick
  s64 origin_ = 0;                 // a point of the grid
  s64 earliest_ = LLONG_MIN;       // the grid point after the last tick
  bool ticking_ = false;           // tick_ is running
  bool stop_ = false;
};

s64 PlatformPerformanceCounter() { return MonotonicNs(); }

s64 PlatformPerformanceFrequency() { return kNsPerSecond; }

u32 PlatformProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<u32>(n) : 1;
}

MediaTicker* StartMediaTicker(u32 periodMs, MediaTickFunction tick, void* context) {
  if (periodMs == 0 || tick == nullptr) return nullptr;
  auto* ticker = new (std::nothrow) MediaTicker(static_cast<s64>(periodMs) * kNsPerMs, tick, context);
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
