// Process-wide media timer: a 1 ms ticker wakes a small pool of workers; each
// worker calls its registered clients whose due time, measured on the
// performance counter, has come. A client that falls behind is called at
// consecutive ticks with late = 1 until its schedule has caught up; due times
// stay on the grid start + k * period, so calls jitter but do not drift.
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

struct TimerClient;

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
  s32 late = 0;          // 1 after a completed call, 0 after a pass that found it not due
  bool removed = false;  // stopped during a pass of its worker; freed after the pass
};

class TimerWorker {
 public:
  TimerWorker() = default;
  ~TimerWorker();
  TimerWorker(const TimerWorker&) = delete;
  TimerWorker& operator=(const TimerWorker&) = delete;

  // Creates the events and, when asked, starts the worker thread. False on failure.
  bool Init(IMediaClock* clock, bool startThread);

  // One pass over the clients at counter value now: what the worker thread
  // runs after each tick. Takes the worker's lock.
  void RunPass(s64 now);

  // Wakes the worker for one pass.
  void SignalTick() { tickEvent_.Set(); }

  // Ends the worker thread (if any) and frees every client still registered.
  void Shutdown();

  // Registered clients that are not stopped. Takes the lock.
  s32 ClientCount();
  // The same without the lock, for the ticker: a worker without clients is not woken.
  bool HasClients() const { return liveCount_.load() > 0; }

  // Used by the handles, with Mutex() held.
  JQ_SOFT_BASE::CJQMutex* Mutex() { return &lock_; }
  bool Add(TimerClient* client);  // false when memory is short
  // Frees the client, or only marks it removed while this worker's pass is
  // running (the caller is then a callback of that pass).
  void Remove(TimerClient* client);

 private:
  static u32 JQ_STDCALL Body(void* self);

  // Kept for the life of the worker.
  JQ_SOFT_BASE::CJQThread thread_;
  JQ_SOFT_BASE::CJQEvent stopEvent_;
  JQ_SOFT_BASE::CJQEvent tickEvent_;
  IMediaClock* clock_ = nullptr;
  bool threadStarted_ = false;
  std::atomic<bool> stopping_{false};

  // Guarded by lock_.
  JQ_SOFT_BASE::CJQMutex lock_;
  std::vector<TimerClient*> clients_;  // registration order
  std::atomic<s32> liveCount_{0};      // written under lock_
  bool inPass_ = false;
  bool removedPending_ = false;
};

struct MediaTimerConfig {
  u32 workerCount = 0;           // 0: the number of processors
  u32 periodMs = 1;              // ticker period
  IMediaClock* clock = nullptr;  // null: the performance counter; not owned
  bool ticker = true;            // false: no ticker, Tick() wakes the workers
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

  // The tick: while the core is active, wakes every worker that has clients.
  // False when no worker has any: the ticker may rest until a Start wakes it.
  bool Tick();
  // Called by Start after registering: ends the ticker's rest.
  void WakeTicker();

  s32 WorkerCount() const { return workerCount_; }
  TimerWorker* Worker(s32 index) { return &workers_[index]; }
  IMediaClock* Clock() const { return clock_; }

 private:
  MediaTimerCore() = default;
  ~MediaTimerCore();
  static bool OnTick(void* core);

  MediaTicker* ticker_ = nullptr;
  std::atomic<s32> active_{0};
  TimerWorker* workers_ = nullptr;  // owned array
  s32 workerCount_ = 0;
  IMediaClock* clock_ = nullptr;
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
