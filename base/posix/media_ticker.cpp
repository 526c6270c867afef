// POSIX back-end of the media timer. The performance counter is
// CLOCK_MONOTONIC in nanoseconds. The ticker thread sleeps to absolute
// deadlines on the same clock, so a late wake-up does not push later ticks
// back; deadlines missed entirely (a stalled process) are skipped instead of
// being ticked in a burst.
#include "base/media_ticker.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>

#include "base/jq_thread.h"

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

  bool Start() { return thread_.Start(0, &MediaTicker::Body, this, 0, nullptr) != 0; }

  void Wake() {
    s64 now = MonotonicNs();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!wake_) wakeAt_ = now;
    wake_ = true;
    resume_.notify_one();
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_.store(true, std::memory_order_release);
      resume_.notify_one();
    }
    thread_.Wait(JQ_INFINITE);
  }

 private:
  static u32 JQ_STDCALL Body(void* self) {
    static_cast<MediaTicker*>(self)->Run();
    return 0;
  }

  void Run() {
    s64 deadline = MonotonicNs() + periodNs_;
    while (!stop_.load(std::memory_order_acquire)) {
      timespec ts = ToTimespec(deadline);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
      }
      if (stop_.load(std::memory_order_acquire)) break;
      // The flag is cleared before the tick looks for clients, so a client
      // registered after that look always finds its wake below.
      {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_ = false;
      }
      if (!tick_(context_)) {
        std::unique_lock<std::mutex> lock(mutex_);
        resume_.wait(lock, [this] { return wake_ || stop_.load(std::memory_order_acquire); });
        // Tick at once for the client that woke us, with the grid restarted at
        // the wake request: the client's due times lie on that grid, so its
        // calls are not held back by how long this thread took to wake.
        deadline = wakeAt_;
        continue;
      }
      deadline += periodNs_;
      s64 now = MonotonicNs();
      if (deadline <= now) deadline += ((now - deadline) / periodNs_ + 1) * periodNs_;
    }
  }

  JQ_SOFT_BASE::CJQThread thread_;
  std::mutex mutex_;
  std::condition_variable resume_;
  bool wake_ = false;  // guarded by mutex_
  s64 wakeAt_ = 0;     // guarded by mutex_: when the first pending wake was asked for
  std::atomic<bool> stop_{false};
  const s64 periodNs_;
  const MediaTickFunction tick_;
  void* const context_;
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

void WakeMediaTicker(MediaTicker* ticker) {
  if (ticker != nullptr) ticker->Wake();
}

void StopMediaTicker(MediaTicker* ticker) {
  if (ticker == nullptr) return;
  ticker->Stop();
  delete ticker;
}
