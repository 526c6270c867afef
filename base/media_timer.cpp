// Scheduling of the media timer, independent of the platform: the workers'
// passes over their clients, the handles' registration and the core's life.
#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "base/jq_media_timer.h"
#include "base/media_ticker.h"

namespace {

class PerformanceCounterClock final : public IMediaClock {
 public:
  s64 Now() override { return PlatformPerformanceCounter(); }
  s64 Frequency() override { return PlatformPerformanceFrequency(); }
};

// Advances a counter value by a period without wrapping past the counter's range.
s64 AdvanceDue(s64 due, s64 period) { return due > LLONG_MAX - period ? LLONG_MAX : due + period; }

}  // namespace

IMediaClock* PerformanceClock() {
  static PerformanceCounterClock clock;
  return &clock;
}

bool MediaTimerPeriodTicks(s64 frequency, double intervalMs, s64* ticks) {
  if (frequency <= 0) return false;
  double period = static_cast<double>(frequency) * intervalMs / 1000.0;
  // Written so that NaN fails too; 0x1p63 is the first value past s64.
  if (!(period >= 1.0 && period < 0x1p63)) return false;
  *ticks = static_cast<s64>(period);
  return true;
}

// ---------------------------------------------------------------------------
// TimerWorker

TimerWorker::~TimerWorker() { Shutdown(); }

bool TimerWorker::Init(MediaTimerCore* core, bool startThread) {
  core_ = core;
  if (stopEvent_.Create(0, 0) == 0 || tickEvent_.Create(0, 0) == 0) return false;
  if (!startThread) return true;
  if (thread_.Start(0, &TimerWorker::Body, this, 0, nullptr) == 0) return false;
  threadStarted_ = true;
  return true;
}

u32 JQ_STDCALL TimerWorker::Body(void* self) {
  auto* worker = static_cast<TimerWorker*>(self);
  if (worker->stopEvent_.Wait(0) == JQ_WAIT_OBJECT_0) return 0;
  do {
    // The tick that ends the last wait during shutdown runs no pass.
    if (worker->tickEvent_.Wait(JQ_INFINITE) == JQ_WAIT_OBJECT_0 && !worker->stopping_.load()) {
      worker->RunPass(worker->core_->Clock()->Now());
    }
  } while (worker->stopEvent_.Wait(0) != JQ_WAIT_OBJECT_0);
  return 0;
}

void TimerWorker::SignalTick() {
  busy_.store(true, std::memory_order_release);
  wakes_.fetch_add(1, std::memory_order_relaxed);
  tickEvent_.Set();
}

void TimerWorker::RunPass(s64 now) {
  {
    JQ_SOFT_BASE::CJQAutoMutexLock lock(&lock_);
    inPass_ = true;
    bool completed = false;
    // Clients registered by a callback during this pass wait for the next one.
    const size_t count = clients_.size();
    for (size_t i = 0; i < count; ++i) {
      TimerClient* client = clients_[i];
      if (client->removed) continue;
      if (now < client->due) {
        client->late = 0;
        continue;
      }
      if (client->callback(static_cast<u32>(client->late), client, client->context) != 0) {
        client->due = AdvanceDue(client->due, client->period);
        client->completed = true;
        completed = true;
      } else {
        client->due = now;
      }
    }
    inPass_ = false;
    if (completed) {
      // A client that is due again by the tick after this pass gets that
      // tick, right after this one: it is behind. Ticks come only when a
      // client is due, so that tick is where late is decided.
      const s64 nextTick = AdvanceDue(core_->Clock()->Now(), core_->TickPeriod());
      for (TimerClient* client : clients_) {
        if (!client->completed) continue;
        client->completed = false;
        client->late = client->due <= nextTick ? 1 : 0;
      }
    }
    if (removedPending_) {
      std::erase_if(clients_, [](TimerClient* client) {
        if (!client->removed) return false;
        delete client;
        return true;
      });
      removedPending_ = false;
    }
    Publish();
  }
  // The tick of the earliest due time as it stands once this worker is no
  // longer busy, not as the pass left it: a client added after the pass had
  // published asked for its tick while the ticker still saw this worker busy
  // and passed it over. Sequentially consistent with the ticker's Busy and the
  // adder's Publish, so one of the two sees the other.
  busy_.store(false);
  core_->RequestTick(nextDue_.load());
}

void TimerWorker::Publish() {
  s64 next = kMediaTickerRest;
  for (const TimerClient* client : clients_) {
    if (!client->removed) next = std::min(next, client->due);
  }
  s64 following = kMediaTickerRest;
  for (const TimerClient* client : clients_) {
    if (client->removed) continue;
    following =
        std::min(following, client->due <= next ? AdvanceDue(client->due, client->period) : client->due);
  }
  nextDue_.store(next);
  followingDue_.store(following, std::memory_order_release);
}

void TimerWorker::Shutdown() {
  if (threadStarted_) {
    stopping_.store(true);
    stopEvent_.Set();
    tickEvent_.Set();  // ends a wait for the next tick
    thread_.Wait(JQ_INFINITE);
    threadStarted_ = false;
  }
  JQ_SOFT_BASE::CJQAutoMutexLock lock(&lock_);
  for (TimerClient* client : clients_) delete client;
  clients_.clear();
  liveCount_ = 0;
  removedPending_ = false;
  Publish();
}

s32 TimerWorker::ClientCount() {
  JQ_SOFT_BASE::CJQAutoMutexLock lock(&lock_);
  return liveCount_;
}

bool TimerWorker::Add(TimerClient* client) {
  try {
    clients_.push_back(client);
  } catch (const std::bad_alloc&) {
    return false;
  }
  ++liveCount_;
  if (!inPass_) Publish();  // a pass publishes when it ends
  return true;
}

void TimerWorker::Remove(TimerClient* client) {
  --liveCount_;
  if (inPass_) {
    // A callback of the running pass stopped this client: the pass skips it
    // and frees it once it has finished walking the list.
    client->removed = true;
    removedPending_ = true;
    return;
  }
  auto it = std::find(clients_.begin(), clients_.end(), client);
  if (it != clients_.end()) clients_.erase(it);
  delete client;
  Publish();
}

// ---------------------------------------------------------------------------
// MediaTimerCore

MediaTimerCore* MediaTimerCore::Create(u32 workerCount, u32 periodMs) {
  MediaTimerConfig config;
  config.workerCount = workerCount;
  config.periodMs = periodMs;
  return Create(config);
}

MediaTimerCore* MediaTimerCore::Create(const MediaTimerConfig& config) {
  // The ticker sleeps on the performance counter, so a core with another clock has none.
  if (config.ticker && (config.periodMs == 0 || config.clock != nullptr)) return nullptr;
  u32 count = config.workerCount != 0 ? config.workerCount : PlatformProcessorCount();
  if (count > static_cast<u32>(INT_MAX)) return nullptr;

  auto* core = new (std::nothrow) MediaTimerCore;
  if (core == nullptr) return nullptr;
  core->clock_ = config.clock != nullptr ? config.clock : PerformanceClock();
  const s64 frequency = core->clock_->Frequency();
  core->tickPeriod_ = std::max<s64>(1, frequency / 1000 * std::max<u32>(1, config.periodMs));
  core->workers_ = new (std::nothrow) TimerWorker[count];
  if (core->workers_ == nullptr) {
    delete core;
    return nullptr;
  }
  core->workerCount_ = static_cast<s32>(count);
  for (s32 i = 0; i < core->workerCount_; ++i) {
    if (!core->workers_[i].Init(core, config.workerThreads)) {
      delete core;
      return nullptr;
    }
  }
  if (config.ticker) {
    core->ticker_ = StartMediaTicker(config.periodMs, &MediaTimerCore::OnTick, core);
    if (core->ticker_ == nullptr) {
      delete core;
      return nullptr;
    }
  }
  core->active_.store(1, std::memory_order_release);
  return core;
}

void MediaTimerCore::Destroy(MediaTimerCore* core) { delete core; }

MediaTimerCore::~MediaTimerCore() {
  active_.store(0, std::memory_order_release);
  // The ticker thread ends first, so nothing wakes the workers while they go;
  // a pass that ends meanwhile may still ask it for a tick, so it is freed last.
  StopMediaTicker(ticker_);
  delete[] workers_;  // each worker ends its thread and frees its clients
  workers_ = nullptr;
  workerCount_ = 0;
  FreeMediaTicker(ticker_);
  ticker_ = nullptr;
}

s64 MediaTimerCore::OnTick(void* core) { return static_cast<MediaTimerCore*>(core)->Tick(); }

s64 MediaTimerCore::Tick() {
  if (active_.load(std::memory_order_acquire) == 0) return kMediaTickerRest;
  const s64 now = clock_->Now();
  s64 next = kMediaTickerRest;
  for (s32 i = 0; i < workerCount_; ++i) {
    TimerWorker& worker = workers_[i];
    // A worker in its pass asks for its own next tick when the pass ends.
    if (worker.Busy()) continue;
    s64 due = worker.NextDue();
    if (due <= now) {
      worker.SignalTick();
      // Where the pass will most likely leave it; a pass that ends with an
      // earlier due time asks for that tick itself.
      due = worker.FollowingDue();
    }
    next = std::min(next, due);
  }
  return next;
}

void MediaTimerCore::RequestTick(s64 deadline) {
  if (ticker_ != nullptr && deadline != kMediaTickerRest) WakeMediaTicker(ticker_, deadline);
}

// ---------------------------------------------------------------------------
// CJQMediaTimer

namespace JQ_SOFT_BASE {

struct CJQMediaTimer::State {
  MediaTimerCore* core;
  // Written under the serving worker's lock; atomic because a callback may
  // stop the handle while a host thread stops it too.
  std::atomic<s32> workerIndex;
  std::atomic<TimerClient*> client;
};

CJQMediaTimer::CJQMediaTimer(MediaTimerCore* core) : state_(new (std::nothrow) State{core, 0, nullptr}) {}

CJQMediaTimer::~CJQMediaTimer() {
  if (state_ == nullptr) return;
  Stop();
  delete state_;
}

TimerWorker* CJQMediaTimer::LockServingWorker() {
  // workerIndex changes only under the old and new workers' locks, so once
  // the lock is held and the index still matches, it is the serving worker.
  for (;;) {
    s32 index = state_->workerIndex.load();
    TimerWorker* worker = state_->core->Worker(index);
    worker->Mutex()->Lock();
    if (state_->workerIndex.load() == index) return worker;
    worker->Mutex()->Unlock();
  }
}

s32 CJQMediaTimer::Start(float intervalMs, MediaTimerCallback callback, void* context) {
  if (state_ == nullptr || state_->core == nullptr || callback == nullptr) return 0;
  MediaTimerCore* core = state_->core;
  if (core->WorkerCount() <= 0) return 0;
  IMediaClock* clock = core->Clock();
  s64 period = 0;
  if (!MediaTimerPeriodTicks(clock->Frequency(), intervalMs, &period)) return 0;
  auto* client = new (std::nothrow) TimerClient;
  if (client == nullptr) return 0;

  Stop();                      // a handle holds one client at a time
  client->due = clock->Now();  // the first call comes at the worker's next pass
  client->period = period;
  client->callback = callback;
  client->context = context;
  client->late = 0;

  s32 best = 0;
  s32 bestCount = INT_MAX;
  for (s32 i = 0; i < core->WorkerCount(); ++i) {
    s32 count = core->Worker(i)->ClientCount();
    if (count < bestCount) {
      best = i;
      bestCount = count;
    }
  }
  TimerWorker* worker = core->Worker(best);
  CJQAutoMutexLock lock(worker->Mutex());
  if (!worker->Add(client)) {
    delete client;
    return 0;
  }
  state_->workerIndex.store(best);
  state_->client.store(client);
  core->RequestTick(client->due);
  return 1;
}

void CJQMediaTimer::Stop() {
  if (state_ == nullptr || state_->core == nullptr || state_->client.load() == nullptr) return;
  TimerWorker* worker = LockServingWorker();
  TimerClient* client = state_->client.exchange(nullptr);
  if (client != nullptr) worker->Remove(client);
  worker->Mutex()->Unlock();
}

void CJQMediaTimer::SetInterval(float intervalMs, s32 takeLock) {
  if (state_ == nullptr || state_->core == nullptr) return;
  TimerWorker* worker = takeLock != 0 ? LockServingWorker() : nullptr;
  TimerClient* client = state_->client.load();
  s64 period = 0;
  if (client != nullptr && MediaTimerPeriodTicks(state_->core->Clock()->Frequency(), intervalMs, &period)) {
    client->period = period;
    // From inside a callback the pass publishes when it ends.
    if (worker != nullptr) worker->Publish();
  }
  if (worker != nullptr) worker->Mutex()->Unlock();
}

s32 CJQMediaTimer::WorkerIndex() const { return state_ != nullptr ? state_->workerIndex.load() : 0; }

bool CJQMediaTimer::IsRegistered() const { return state_ != nullptr && state_->client.load() != nullptr; }

}  // namespace JQ_SOFT_BASE
