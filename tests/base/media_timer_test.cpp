// Media timer scheduling, driven by a fake counter and manual worker passes,
// either at every millisecond or only at the ticks the core asks for (as the
// ticker runs them); the few threaded tests check Stop against a running
// callback and the core's life with the real ticker. Real-time jitter is
// measured by bench/timer_jitter.cpp, not here.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/jq_event.h"
#include "base/jq_media_timer.h"

namespace {

using JQ_SOFT_BASE::CJQEvent;
using JQ_SOFT_BASE::CJQMediaTimer;

constexpr s64 kFrequency = 1000000000;  // counter ticks per second, as on the real clock
constexpr s64 kTicksPerMs = kFrequency / 1000;

template <typename F>
bool Eventually(F cond) {
  for (int i = 0; i < 10000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

class FakeClock : public IMediaClock {
 public:
  s64 Now() override { return now_.load(); }
  s64 Frequency() override { return kFrequency; }
  void AdvanceMs(double ms) { now_ += static_cast<s64>(ms * kTicksPerMs); }
  s64 NowMs() const { return now_.load() / kTicksPerMs; }

 private:
  std::atomic<s64> now_{0};
};

// A core without ticker; by default without worker threads either, so the
// test runs every pass itself at a time it chooses.
struct ManualCore {
  explicit ManualCore(u32 workers, bool threads = false) {
    MediaTimerConfig config;
    config.workerCount = workers;
    config.clock = &clock;
    config.ticker = false;
    config.workerThreads = threads;
    core = MediaTimerCore::Create(config);
  }
  ~ManualCore() { MediaTimerCore::Destroy(core); }

  void Pass() {
    for (s32 i = 0; i < core->WorkerCount(); ++i) core->Worker(i)->RunPass(clock.Now());
  }
  // One pass at each millisecond until the clock reaches endMs.
  void RunUntilMs(s64 endMs) {
    while (clock.NowMs() < endMs) {
      Pass();
      clock.AdvanceMs(1);
    }
  }
  // What the ticker does, until the clock reaches endMs: a tick wakes the
  // workers with a client due, their passes run, and the clock jumps to the
  // first millisecond at or after the earliest due time asked for (never the
  // same millisecond twice).
  void RunAsTickerUntilMs(s64 endMs) {
    while (clock.NowMs() < endMs) {
      s64 next = core->Tick();
      for (s32 i = 0; i < core->WorkerCount(); ++i) {
        TimerWorker* worker = core->Worker(i);
        if (worker->Busy()) worker->RunPass(clock.Now());
        next = std::min(next, worker->NextDue());  // what the pass asked the ticker for
      }
      if (next == kMediaTickerRest) return;
      const s64 atMs = std::max((next + kTicksPerMs - 1) / kTicksPerMs, clock.NowMs() + 1);
      clock.AdvanceMs(static_cast<double>(std::min(atMs, endMs) - clock.NowMs()));
    }
  }
  void Run(bool asTicker, s64 endMs) { asTicker ? RunAsTickerUntilMs(endMs) : RunUntilMs(endMs); }
  u64 Wakes() {
    u64 n = 0;
    for (s32 i = 0; i < core->WorkerCount(); ++i) n += core->Worker(i)->Wakes();
    return n;
  }

  FakeClock clock;
  MediaTimerCore* core = nullptr;
};

// What a recording callback does on its n-th call (counted from 0).
struct Step {
  s32 result = 1;
  double blockMs = 0;                    // the clock moves on while the callback runs
  std::optional<float> setIntervalMs{};  // SetInterval(value, takeLock 0) from the callback
  CJQMediaTimer* stopHandle = nullptr;   // Stop() on this handle from the callback
};

struct Call {
  s64 ms;
  u32 late;
  bool operator==(const Call&) const = default;
};

void PrintTo(const Call& call, std::ostream* os) {
  *os << "{" << call.ms << " ms, late " << call.late << "}";
}

struct Recorder {
  FakeClock* clock = nullptr;
  CJQMediaTimer* handle = nullptr;
  std::vector<std::pair<size_t, Step>> script;  // steps at given call numbers; others return 1
  std::vector<Call> calls;

  static s32 Callback(u32 late, TimerClient*, void* context) {
    auto* self = static_cast<Recorder*>(context);
    size_t n = self->calls.size();
    self->calls.push_back({self->clock->NowMs(), late});
    Step step;
    for (const auto& [at, s] : self->script) {
      if (at == n) step = s;
    }
    if (step.setIntervalMs) self->handle->SetInterval(*step.setIntervalMs, 0);
    if (step.stopHandle != nullptr) step.stopHandle->Stop();
    self->clock->AdvanceMs(step.blockMs);
    return step.result;
  }
};

std::vector<s64> CallTimes(const Recorder& r) {
  std::vector<s64> times;
  for (const Call& c : r.calls) times.push_back(c.ms);
  return times;
}

const float kUnusableIntervals[] = {0.0f,
                                    -40.0f,
                                    std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    1e-9f,   // shorter than one counter tick
                                    1e30f};  // frequency * interval / 1000 does not fit in s64

// The guarantees hold whether a pass runs at every millisecond or only at the
// ticks where a client is due.
struct Driver {
  const char* name;
  bool asTicker;
};
const Driver kDrivers[] = {{"a pass every millisecond", false}, {"ticks only when a client is due", true}};

TEST(MediaTimerTest, ClientsOnOneWorkerFollowTheirGridWithoutDrift) {
  for (const Driver& driver : kDrivers) {
    SCOPED_TRACE(driver.name);
    ManualCore m(1);
    ASSERT_NE(m.core, nullptr);
    const float intervals[] = {40.0f, 20.0f, 33.3667f};
    Recorder recorders[3];
    CJQMediaTimer handles[3] = {CJQMediaTimer(m.core), CJQMediaTimer(m.core), CJQMediaTimer(m.core)};
    for (int i = 0; i < 3; ++i) {
      recorders[i].clock = &m.clock;
      ASSERT_EQ(handles[i].Start(intervals[i], &Recorder::Callback, &recorders[i]), 1);
    }
    m.Run(driver.asTicker, 1000);  // one simulated second

    EXPECT_EQ(recorders[0].calls.size(), 25u);
    EXPECT_EQ(recorders[1].calls.size(), 50u);
    EXPECT_EQ(recorders[2].calls.size(), 30u);
    for (int i = 0; i < 3; ++i) {
      const double periodTicks = std::floor(kFrequency * static_cast<double>(intervals[i]) / 1000);
      for (size_t k = 0; k < recorders[i].calls.size(); ++k) {
        // The k-th call comes at the first tick at or after start + k * period.
        s64 expected = static_cast<s64>(std::ceil(k * periodTicks / kTicksPerMs));
        EXPECT_EQ(recorders[i].calls[k], (Call{expected, 0})) << "client " << i << " call " << k;
      }
    }
    // One wake per millisecond in which a call is due (79 of them), not 1000.
    if (driver.asTicker) {
      EXPECT_EQ(m.Wakes(), 79u);
    }
  }
}

struct ScriptCase {
  const char* name;
  std::vector<std::pair<size_t, Step>> script;
  std::vector<Call> expected;
};

// One 40 ms client, ticks at every millisecond up to 210 ms.
TEST(MediaTimerTest, ScriptedCallbacks) {
  const ScriptCase cases[] = {
      {"blocked 100 ms, caught up at consecutive late ticks on the original grid",
       {{1, {.blockMs = 100}}},
       {{0, 0}, {40, 0}, {141, 1}, {142, 1}, {160, 0}, {200, 0}}},
      {"refused twice: retried at each next tick, late unchanged; the grid restarts at the last refusal",
       {{1, {.result = 0}}, {2, {.result = 0}}},
       {{0, 0}, {40, 0}, {41, 0}, {42, 0}, {81, 0}, {121, 0}, {161, 0}, {201, 0}}},
      {"refused while late, retried late",
       {{1, {.blockMs = 100}}, {2, {.result = 0}}},
       {{0, 0}, {40, 0}, {141, 1}, {142, 1}, {181, 0}}},
      {"period changed inside the callback applies to this advance",
       {{1, {.setIntervalMs = 20.0f}}},
       {{0, 0}, {40, 0}, {60, 0}, {80, 0}, {100, 0}, {120, 0}, {140, 0}, {160, 0}, {180, 0}, {200, 0}}},
      {"unusable period set inside the callback keeps the old one",
       {{1, {.setIntervalMs = std::numeric_limits<float>::quiet_NaN()}}, {2, {.setIntervalMs = 0.0f}}},
       {{0, 0}, {40, 0}, {80, 0}, {120, 0}, {160, 0}, {200, 0}}},
  };
  for (const Driver& driver : kDrivers) {
    for (const ScriptCase& c : cases) {
      SCOPED_TRACE(std::string(driver.name) + ": " + c.name);
      ManualCore m(1);
      Recorder r;
      CJQMediaTimer handle(m.core);
      r.clock = &m.clock;
      r.handle = &handle;
      r.script = c.script;
      ASSERT_EQ(handle.Start(40.0f, &Recorder::Callback, &r), 1);
      m.Run(driver.asTicker, 210);
      EXPECT_EQ(r.calls, c.expected);
      if (driver.asTicker) {
        EXPECT_EQ(m.Wakes(), c.expected.size());  // a wake only for a call
      }
    }
  }
}

TEST(MediaTimerTest, SetIntervalFromAnotherThreadKeepsTheDueTime) {
  ManualCore m(1);
  Recorder r;
  CJQMediaTimer handle(m.core);
  r.clock = &m.clock;
  ASSERT_EQ(handle.Start(40.0f, &Recorder::Callback, &r), 1);
  m.RunUntilMs(10);
  handle.SetInterval(20.0f, 1);  // due stays at 40; from there on 20 ms
  for (float bad : kUnusableIntervals) handle.SetInterval(bad, 1);
  m.RunUntilMs(101);
  EXPECT_EQ(CallTimes(r), (std::vector<s64>{0, 40, 60, 80, 100}));
}

TEST(MediaTimerTest, StartRefusesUnusableIntervalsAndKeepsTheClientHeld) {
  ManualCore m(1);
  Recorder r;
  CJQMediaTimer handle(m.core);
  r.clock = &m.clock;
  for (float bad : kUnusableIntervals) {
    EXPECT_EQ(handle.Start(bad, &Recorder::Callback, &r), 0) << bad;
    EXPECT_FALSE(handle.IsRegistered());
  }
  EXPECT_EQ(handle.Start(40.0f, nullptr, &r), 0);
  EXPECT_EQ(m.core->Worker(0)->ClientCount(), 0);

  ASSERT_EQ(handle.Start(40.0f, &Recorder::Callback, &r), 1);
  for (float bad : kUnusableIntervals) EXPECT_EQ(handle.Start(bad, &Recorder::Callback, &r), 0);
  m.RunUntilMs(81);
  EXPECT_EQ(CallTimes(r), (std::vector<s64>{0, 40, 80}));
}

TEST(MediaTimerTest, SecondStartReplacesTheClient) {
  ManualCore m(1);
  Recorder first, second;
  first.clock = second.clock = &m.clock;
  CJQMediaTimer handle(m.core);
  ASSERT_EQ(handle.Start(10.0f, &Recorder::Callback, &first), 1);
  m.RunUntilMs(5);
  ASSERT_EQ(handle.Start(10.0f, &Recorder::Callback, &second), 1);
  EXPECT_EQ(m.core->Worker(0)->ClientCount(), 1);
  m.RunUntilMs(30);
  EXPECT_EQ(CallTimes(first), (std::vector<s64>{0}));
  EXPECT_EQ(CallTimes(second), (std::vector<s64>{5, 15, 25}));
}

TEST(MediaTimerTest, HandlesGoToTheLeastLoadedWorker) {
  ManualCore m(2);
  Recorder r;
  r.clock = &m.clock;
  CJQMediaTimer a(m.core), b(m.core), c(m.core), d(m.core);
  ASSERT_EQ(a.Start(40.0f, &Recorder::Callback, &r), 1);
  ASSERT_EQ(b.Start(40.0f, &Recorder::Callback, &r), 1);
  EXPECT_EQ(a.WorkerIndex(), 0);
  EXPECT_EQ(b.WorkerIndex(), 1);
  ASSERT_EQ(c.Start(40.0f, &Recorder::Callback, &r), 1);
  EXPECT_EQ(c.WorkerIndex(), 0);  // equal counts: the lower index
  b.Stop();
  ASSERT_EQ(d.Start(40.0f, &Recorder::Callback, &r), 1);
  EXPECT_EQ(d.WorkerIndex(), 1);
}

TEST(MediaTimerTest, HandleWithoutCoreNeverRegisters) {
  Recorder r;
  CJQMediaTimer handle(nullptr);
  EXPECT_EQ(handle.Start(40.0f, &Recorder::Callback, &r), 0);
  handle.SetInterval(20.0f, 1);
  handle.SetInterval(20.0f, 0);
  handle.Stop();
  EXPECT_FALSE(handle.IsRegistered());
}

// Hosts stop playback from inside a delivery callback (end of stream), which
// may stop a handle served by the running pass.
TEST(MediaTimerTest, StopFromInsideACallbackOfTheSameWorker) {
  struct StopCase {
    const char* name;
    int caller;  // whose first call stops
    int target;  // which handle it stops
    size_t expected[3];
  };
  const StopCase cases[] = {
      {"its own handle", 1, 1, {5, 1, 5}},
      {"a handle later in the list", 0, 1, {5, 0, 5}},
      {"a handle earlier in the list", 2, 0, {1, 5, 5}},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    ManualCore m(1);
    Recorder r[3];
    CJQMediaTimer handles[3] = {CJQMediaTimer(m.core), CJQMediaTimer(m.core), CJQMediaTimer(m.core)};
    for (auto& rec : r) rec.clock = &m.clock;
    r[c.caller].script = {{0, {.stopHandle = &handles[c.target]}}};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(handles[i].Start(1.0f, &Recorder::Callback, &r[i]), 1);
    m.RunUntilMs(5);
    EXPECT_FALSE(handles[c.target].IsRegistered());
    EXPECT_EQ(m.core->Worker(0)->ClientCount(), 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r[i].calls.size(), c.expected[i]) << "handle " << i;
  }
}

TEST(MediaTimerTest, StopWaitsForARunningCallback) {
  ManualCore m(1, /*threads=*/true);
  ASSERT_NE(m.core, nullptr);
  struct Blocking {
    CJQEvent entered, release;
    std::atomic<int> calls{0};
    std::atomic<bool> ended{false};
    static s32 Callback(u32, TimerClient*, void* context) {
      auto* self = static_cast<Blocking*>(context);
      if (self->calls.fetch_add(1) == 0) {
        self->entered.Set();
        self->release.Wait(JQ_INFINITE);
        self->ended = true;
      }
      return 0;  // due at every pass
    }
  } blocking;
  ASSERT_EQ(blocking.entered.Create(0, 1), 1u);
  ASSERT_EQ(blocking.release.Create(0, 1), 1u);
  std::atomic<int> probeCalls{0};
  auto probe = [](u32, TimerClient*, void* context) -> s32 {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
    return 0;
  };

  CJQMediaTimer blocked(m.core), prober(m.core);
  ASSERT_EQ(blocked.Start(40.0f, &Blocking::Callback, &blocking), 1);
  ASSERT_EQ(prober.Start(40.0f, probe, &probeCalls), 1);
  m.core->Tick();
  ASSERT_EQ(blocking.entered.Wait(10000), JQ_WAIT_OBJECT_0);

  std::atomic<bool> stopReturned{false};
  bool endedBeforeStopReturned = false;
  std::thread stopper([&] {
    blocked.Stop();
    endedBeforeStopReturned = blocking.ended.load();
    stopReturned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopReturned.load());
  blocking.release.Set();
  stopper.join();
  EXPECT_TRUE(endedBeforeStopReturned);

  // Two more full passes: the stopped client is not among them.
  int seen = probeCalls.load();
  EXPECT_TRUE(Eventually([&] {
    m.core->Tick();
    return probeCalls.load() >= seen + 2;
  }));
  EXPECT_EQ(blocking.calls.load(), 1);
}

TEST(MediaTimerTest, ATickWakesOnlyWorkersWithAClientDue) {
  ManualCore m(2);
  Recorder r;
  r.clock = &m.clock;
  auto wakes = [&] { return std::vector<u64>{m.core->Worker(0)->Wakes(), m.core->Worker(1)->Wakes()}; };
  EXPECT_EQ(m.core->Tick(), kMediaTickerRest);  // no client: the ticker rests

  CJQMediaTimer a(m.core), b(m.core);
  ASSERT_EQ(a.Start(40.0f, &Recorder::Callback, &r), 1);  // worker 0
  ASSERT_EQ(b.Start(10.0f, &Recorder::Callback, &r), 1);  // worker 1
  EXPECT_EQ(m.core->Tick(), 10 * kTicksPerMs);            // both due now; b's next period ends first
  EXPECT_EQ(wakes(), (std::vector<u64>{1, 1}));
  m.Pass();

  m.clock.AdvanceMs(5);
  EXPECT_EQ(m.core->Tick(), 10 * kTicksPerMs);  // nobody due yet
  EXPECT_EQ(wakes(), (std::vector<u64>{1, 1}));
  m.clock.AdvanceMs(5);
  EXPECT_EQ(m.core->Tick(), 20 * kTicksPerMs);  // b only
  EXPECT_EQ(wakes(), (std::vector<u64>{1, 2}));
  EXPECT_EQ(m.core->Tick(), 40 * kTicksPerMs);  // b's pass has not run: not woken twice
  EXPECT_EQ(wakes(), (std::vector<u64>{1, 2}));
  m.Pass();

  b.Stop();
  m.clock.AdvanceMs(30);
  EXPECT_EQ(m.core->Tick(), 80 * kTicksPerMs);  // a only; b's worker has no client left
  EXPECT_EQ(wakes(), (std::vector<u64>{2, 2}));
  m.Pass();
  a.Stop();
  EXPECT_EQ(m.core->Tick(), kMediaTickerRest);
}

TEST(MediaTimerTest, CoreCreation) {
  EXPECT_EQ(MediaTimerCore::Create(2, 0), nullptr);  // a ticker needs a period
  FakeClock clock;
  MediaTimerConfig config;
  config.clock = &clock;
  EXPECT_EQ(MediaTimerCore::Create(config), nullptr);  // the ticker sleeps on the real counter

  MediaTimerCore* core = MediaTimerCore::Create(0, 1);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->WorkerCount(), static_cast<s32>(std::thread::hardware_concurrency()));
  MediaTimerCore::Destroy(core);
  MediaTimerCore::Destroy(nullptr);
}

std::atomic<int> g_callsDuringDestroy{0};

TEST(MediaTimerTest, DestroyEndsTheWorkersAndFreesClientsStillRegistered) {
  auto* m = new ManualCore(2, /*threads=*/true);
  auto count = [](u32, TimerClient*, void*) -> s32 {
    g_callsDuringDestroy.fetch_add(1);
    return 1;
  };
  for (s32 i = 0; i < 2; ++i) {
    JQ_SOFT_BASE::CJQAutoMutexLock lock(m->core->Worker(i)->Mutex());
    ASSERT_TRUE(m->core->Worker(i)->Add(new TimerClient{.period = 1, .callback = count}));
  }
  delete m;  // leak checkers see whether the clients were freed
  EXPECT_EQ(g_callsDuringDestroy.load(), 0);
}

// The production core with its ticker and two workers, on the real clock.
// The ticker rests while no client is registered, so each Start below also
// checks that it wakes it.
TEST(MediaTimerTest, RealTickerCallsClientsOnBothWorkers) {
  MediaTimerCore* core = MediaTimerCore::Create(2, 1);
  ASSERT_NE(core, nullptr);
  std::atomic<int> calls[2] = {0, 0};
  auto count = [](u32, TimerClient*, void* context) -> s32 {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
    return 1;
  };
  {
    CJQMediaTimer a(core), b(core);
    ASSERT_EQ(a.Start(2.0f, count, &calls[0]), 1);
    ASSERT_EQ(b.Start(3.0f, count, &calls[1]), 1);
    EXPECT_NE(a.WorkerIndex(), b.WorkerIndex());
    EXPECT_TRUE(Eventually([&] { return calls[0].load() >= 5 && calls[1].load() >= 5; }));
    a.SetInterval(1.0f, 1);
    b.Stop();
    int afterStop = calls[1].load();
    int seen = calls[0].load();
    EXPECT_TRUE(Eventually([&] { return calls[0].load() >= seen + 5; }));
    EXPECT_EQ(calls[1].load(), afterStop);

    a.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let the ticker go to rest
    seen = calls[0].load();
    ASSERT_EQ(a.Start(1.0f, count, &calls[0]), 1);
    EXPECT_TRUE(Eventually([&] { return calls[0].load() >= seen + 5; }));
  }
  MediaTimerCore::Destroy(core);
}

// Between due times nothing is woken: each call of a 20 ms client costs one
// worker wake, and the other worker, without clients, is never woken.
TEST(MediaTimerTest, RealTickerWakesAWorkerOnlyWhenItsClientIsDue) {
  MediaTimerCore* core = MediaTimerCore::Create(2, 1);
  ASSERT_NE(core, nullptr);
  std::atomic<int> calls{0};
  auto count = [](u32, TimerClient*, void* context) -> s32 {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
    return 1;
  };
  {
    CJQMediaTimer a(core);
    ASSERT_EQ(a.Start(20.0f, count, &calls), 1);
    ASSERT_TRUE(Eventually([&] { return calls.load() >= 5; }));
    a.Stop();  // waits for a running call: every wake so far has made its call
    const u64 wakes = core->Worker(a.WorkerIndex())->Wakes();
    EXPECT_GE(wakes, static_cast<u64>(calls.load()));
    EXPECT_LE(wakes, static_cast<u64>(calls.load()) + 1);  // at most one wake that found the client stopped
    EXPECT_EQ(core->Worker(1 - a.WorkerIndex())->Wakes(), 0u);
  }
  MediaTimerCore::Destroy(core);
}

}  // namespace
