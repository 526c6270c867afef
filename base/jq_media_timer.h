// Process-wide media timer: a ticker sleeps until the earliest due time of
// the clients and wakes only the workers that have a client due; each worker
// calls its registered clients whose due time, measured on the performance
// counter, has come. A client that falls behind is called at consecutive
// ticks with late = 1 until its schedule has caught up; due times stay on the
// grid start + k * period, so calls jitter but do not drift.
//
// Tests drive the scheduling deterministically: a core built with a fake
// clock, no ticker and no worker threads is advanced by calling
// TimerWorker::RunPass(now) directly; with worker threads, Tick() stands in
// for the ticker.
#pragma once

#include <atomic>
#include <vector>

#include "base/jq_event.h"
#include "base/jq_mutex.h"
#include "base/jq_thread.h"
#include "base/jq_types.h"
#include "base/media_ticker.h"

struct TimerClient;
class MediaTimerCore;

// Called on a worker thread under the worker's lock. Nonzero: this period is
// done, the next call is due one period later. 0: call again at the next tick.
using MediaTimerCallback = s32 (*)(u32 late, TimerClient* client, void* context);

// Source of the due times: a monotonic counter and its ticks per second.
class IMediaClock {
 public:
  virtual ~IMediaClock() = default;
  virtual s64 Now() = 0;
  virtual s64 Frequency() = 0;
};

// The platform's high-resolution performance counter (one per process).
IMediaClock* PerformanceClock();

// Converts a period in milliseconds to clock ticks. False (and *ticks
// untouched) when the period is not finite, not positive, shorter than one
// tick or too long for a signed 64-bit count.
bool MediaTimerPeriodTicks(s64 frequency, double intervalMs, s64* ticks);

struct TimerClient {
  // Guarded by the serving worker's lock.
  s64 due = 0;     // counter value at which the next call is due
  s64 period = 0;  // in counter ticks
  MediaTimerCallback callback = nullptr;
  void* context = nullptr;
  // 1 when the last call completed its period and the client was due again by
  // the tick after that pass; 0 after a pass that found it not due.
  s32 late = 0;
  bool removed = false;    // stopped during a pass of its worker; freed after the pass
  bool completed = false;  // scratch of a pass: this pass completed a period
};

class TimerWorker {
 public:
  TimerWorker() = default;
  ~TimerWorker();
  TimerWorker(const TimerWorker&) = delete;
  TimerWorker& operator=(const TimerWorker&) = delete;

  // Creates the events and, when asked, starts the worker thread. False on failure.
  bool Init(MediaTimerCore* core, bool startThread);

  // One pass over the clients at counter value now: what the worker thread
  // runs after each wake. Takes the worker's lock. Tells the core when the
  // next client is due.
  void RunPass(s64 now);

  // Wakes the worker for one pass; it counts as busy until the pass has ended.
  void SignalTick();

  // Ends the worker thread (if any) and frees every client still registered.
  void Shutdown();

  // Registered clients that are not stopped. Takes the lock.
  s32 ClientCount();

  // For the ticker, without the lock (as of the last pass or list change):
  // the earliest due time of the clients (kMediaTickerRest without any), the
  // earliest one once every client due by then has completed a period, and
  // whether a wake is pending or its pass is running.
  s64 NextDue() const { return nextDue_.load(std::memory_order_acquire); }
  s64 FollowingDue() const { return followingDue_.load(std::memory_order_acquire); }
  bool Busy() const { return busy_.load(); }  // sequentially consistent: see RunPass
  // Wakes so far, for tests.
  u64 Wakes() const { return wakes_.load(); }

  // Used by the handles, with Mutex() held.
  JQ_SOFT_BASE::CJQMutex* Mutex() { return &lock_; }
  bool Add(TimerClient* client);  // false when memory is short
  // Frees the client, or only marks it removed while this worker's pass is
  // running (the caller is then a callback of that pass).
  void Remove(TimerClient* client);
  // Publishes NextDue and FollowingDue of the live clients, as after a list
  // or period change.
  void Publish();

 private:
  static u32 JQ_STDCALL Body(void* self);

  // Kept for the life of the worker.
  JQ_SOFT_BASE::CJQThread thread_;
  JQ_SOFT_BASE::CJQEvent stopEvent_;
  JQ_SOFT_BASE::CJQEvent tickEvent_;
  MediaTimerCore* core_ = nullptr;
  bool threadStarted_ = false;
  std::atomic<bool> stopping_{false};

  // Written under lock_, read by the ticker without it.
  std::atomic<s64> nextDue_{kMediaTickerRest};
  std::atomic<s64> followingDue_{kMediaTickerRest};
  std::atomic<bool> busy_{false};  // set by SignalTick, cleared when the pass has published
  std::atomic<u64> wakes_{0};

  // Guarded by lock_.
  JQ_SOFT_BASE::CJQMutex lock_;
  std::vector<TimerClient*> clients_;  // registration order
  s32 liveCount_ = 0;
  bool inPass_ = false;
  bool removedPending_ = false;
};

struct MediaTimerConfig {
  u32 workerCount = 0;           // 0: the number of processors
  u32 periodMs = 1;              // ticker period
  IMediaClock* clock = nullptr;  // null: the performance counter; not owned
  bool ticker = true;            // false: no ticker, Tick() wakes the workers. The ticker
                                 // sleeps on the performance counter: no other clock with it
  bool workerThreads = true;     // false: no threads, RunPass drives the workers
};

class MediaTicker;  // platform back-end

class MediaTimerCore {
 public:
  // The production core: workerCount workers (0 = processor count) woken every periodMs.
  static MediaTimerCore* Create(u32 workerCount, u32 periodMs);
  static MediaTimerCore* Create(const MediaTimerConfig& config);
  // Ends the ticker, then every worker, then frees the clients still registered (every
  // handle is stopped or destroyed before). Null is ignored.
  static void Destroy(MediaTimerCore* core);

  // The tick: while the core is active, wakes every worker that has a client
  // due by now and is not busy with a pass. Returns the counter value at which
  // the next client is due (kMediaTickerRest when none is): the ticker sleeps
  // until then.
  s64 Tick();
  // Asks the ticker for a tick no later than deadline (Start, and each pass
  // for its next due time). Does nothing without a ticker.
  void RequestTick(s64 deadline);

  s32 WorkerCount() const { return workerCount_; }
  TimerWorker* Worker(s32 index) { return &workers_[index]; }
  IMediaClock* Clock() const { return clock_; }
  // The ticker's grid spacing in clock ticks.
  s64 TickPeriod() const { return tickPeriod_; }

 private:
  MediaTimerCore() = default;
  ~MediaTimerCore();
  static s64 OnTick(void* core);

  MediaTicker* ticker_ = nullptr;
  std::atomic<s32> active_{0};
  TimerWorker* workers_ = nullptr;  // owned array
  s32 workerCount_ = 0;
  IMediaClock* clock_ = nullptr;
  s64 tickPeriod_ = 0;
};

namespace JQ_SOFT_BASE {

// One user's registration with the core; holds at most one client at a time.
class CJQMediaTimer {
 public:
  explicit CJQMediaTimer(MediaTimerCore* core);
  virtual ~CJQMediaTimer();
  CJQMediaTimer(const CJQMediaTimer&) = delete;
  CJQMediaTimer& operator=(const CJQMediaTimer&) = delete;

  // 1 when registered; 0 without core, for a null callback, an unusable
  // interval or when memory is short (nothing changes then). A client
  // already held is stopped first.
  s32 Start(float intervalMs, MediaTimerCallback callback, void* context);
  // Unregisters; waits for a running callback of the client unless called
  // from a callback of the same worker. The callback is not called again.
  void Stop();
  // Changes the period from the next call on; an unusable interval keeps the
  // previous one. takeLock = 0 from inside a callback of this worker.
  void SetInterval(float intervalMs, s32 takeLock);

  s32 WorkerIndex() const;
  bool IsRegistered() const;

 private:
  struct State;
  TimerWorker* LockServingWorker();
  State* state_;
};

}  // namespace JQ_SOFT_BASE
