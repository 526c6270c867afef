// Threads, locks, events and counters of the platform layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/jq_atomic_count.h"
#include "base/jq_event.h"
#include "base/jq_mutex.h"
#include "base/jq_thread.h"
#include "base/sp_thread.h"

namespace {

using JQ_SOFT_BASE::CJQAtomicCount;
using JQ_SOFT_BASE::CJQEvent;
using JQ_SOFT_BASE::CJQThread;

// Polls cond for up to 10 s; waits that must end are bounded so a fault fails the test.
template <typename F>
bool Eventually(F cond) {
  for (int i = 0; i < 10000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last check after the final sleep, so a condition that turned true during that sleep still
  // counts.
  return cond();
}

TEST(EventTest, NeverCreatedIsUnusable) {
  CJQEvent event;
  event.Set();
  event.Reset();
  // Without a Create even an infinite wait has to come back at once with a failure; blocking here
  // would hang the test.
  EXPECT_EQ(event.Wait(JQ_INFINITE), JQ_WAIT_FAILED);
  EXPECT_EQ(event.Wait(0), JQ_WAIT_FAILED);
}

TEST(EventTest, AutoResetSetTwiceReleasesOneWait) {
  CJQEvent event;
  // The first argument of Create is the initial state, the second selects manual reset; 0, 0 gives
  // a clear event that each successful wait clears again.
  ASSERT_EQ(event.Create(0, 0), 1u);
  EXPECT_EQ(event.Wait(0), JQ_WAIT_TIMEOUT);
  event.Set();
  event.Set();
  // Two Sets leave one signalled state, not a count of two: the first wait uses it up and the
  // second times out.
  EXPECT_EQ(event.Wait(0), JQ_WAIT_OBJECT_0);
  EXPECT_EQ(event.Wait(0), JQ_WAIT_TIMEOUT);
}

TEST(EventTest, AutoResetReleasesOneOfTwoWaiters) {
  CJQEvent event;
  ASSERT_EQ(event.Create(0, 0), 1u);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      EXPECT_EQ(event.Wait(JQ_INFINITE), JQ_WAIT_OBJECT_0);
      released.fetch_add(1);
    });
  }
  // Set may run before either thread has reached Wait. The event stays signalled until one wait
  // takes it, so the threads need no start-up handshake.
  event.Set();
  ASSERT_TRUE(Eventually([&] { return released.load() == 1; }));
  // Gives the second waiter time to slip through wrongly; without the pause the check below could
  // pass merely because that thread had not run yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(released.load(), 1);
  // Must follow the first release. Two Sets in a row could merge into one signal and leave a
  // waiter blocked in join for ever.
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 2);
}

TEST(EventTest, ManualResetReleasesAllAndStaysSet) {
  CJQEvent event;
  ASSERT_EQ(event.Create(0, 1), 1u);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      EXPECT_EQ(event.Wait(JQ_INFINITE), JQ_WAIT_OBJECT_0);
      released.fetch_add(1);
    });
  }
  // One Set is enough for all four, including threads that reach Wait later, because only Reset
  // clears a manual-reset event.
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_EQ(event.Wait(0), JQ_WAIT_OBJECT_0);
  event.Reset();
  EXPECT_EQ(event.Wait(0), JQ_WAIT_TIMEOUT);
}

TEST(EventTest, InitiallySetAndTimedWait) {
  CJQEvent event;
  ASSERT_EQ(event.Create(1, 0), 1u);
  // Returns at once and also consumes the initial signal, which is what makes the timed wait below
  // run its full length.
  EXPECT_EQ(event.Wait(JQ_INFINITE), JQ_WAIT_OBJECT_0);
  // A time-out never ends early.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event.Wait(30), JQ_WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(EventTest, SetFromAnotherThreadEndsTimedWait) {
  CJQEvent event;
  ASSERT_EQ(event.Create(0, 0), 1u);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    event.Set();
  });
  // Passes whichever side comes first, as an early Set stays latched. The bound is far above the
  // 10 ms delay, so a lost wake-up fails instead of hanging.
  EXPECT_EQ(event.Wait(10000), JQ_WAIT_OBJECT_0);
  setter.join();
}

// Body of the CJQThread tests: counts its runs and waits for the gate.
struct Worker {
  // Manual reset: once opened, the gate lets every later run straight through.
  CJQEvent gate;
  CJQEvent finished;
  std::atomic<int> runs{0};
  Worker() {
    gate.Create(0, 1);
    finished.Create(0, 1);
  }
  // The Worker travels through the untyped context pointer, so it has to outlive the routine. The
  // return value 7 differs from the 0 a successful CJQThread::Wait gives, which shows that Wait
  // does not pass on the routine's result.
  static u32 JQ_STDCALL Body(void* context) {
    auto* self = static_cast<Worker*>(context);
    self->runs.fetch_add(1);
    self->gate.Wait(JQ_INFINITE);
    self->finished.Set();
    return 7;
  }
};

TEST(ThreadTest, WaitOnRunningThreadTimesOutThenJoins) {
  Worker worker;
  CJQThread thread;
  u32 id = 0;
  ASSERT_EQ(thread.Start(0, &Worker::Body, &worker, 0, &id), 1u);
  EXPECT_NE(id, 0u);
  // Makes sure the routine is really running, and held by the closed gate, before the waits below
  // are timed.
  ASSERT_TRUE(Eventually([&] { return worker.runs.load() == 1; }));

  // 258 is the time-out result. It leaves the thread attached, so the wait can be repeated.
  EXPECT_EQ(thread.Wait(0), 258);
  EXPECT_EQ(thread.Wait(20), 258);
  // Still started: a second Start reports success and starts nothing.
  EXPECT_EQ(thread.Start(0, &Worker::Body, &worker, 0, nullptr), 1u);

  worker.gate.Set();
  EXPECT_EQ(thread.Wait(JQ_INFINITE), 0);
  // Still 1, which proves the second Start launched nothing although it returned 1.
  EXPECT_EQ(worker.runs.load(), 1);
  EXPECT_EQ(thread.Wait(0), -1);  // cleared

  // Once cleared the object can start a new thread.
  ASSERT_EQ(thread.Start(64 * 1024, &Worker::Body, &worker, 0, nullptr), 1u);
  // No new Set is needed, since the gate is still open from the first run.
  EXPECT_EQ(thread.Wait(10000), 0);
  EXPECT_EQ(worker.runs.load(), 2);
}

TEST(ThreadTest, NeverStartedWaitFails) {
  CJQThread thread;
  EXPECT_EQ(thread.Wait(0), -1);
  EXPECT_EQ(thread.Wait(JQ_INFINITE), -1);
}

TEST(ThreadTest, DestructorDoesNotWaitForThread) {
  Worker worker;
  auto* thread = new CJQThread;
  ASSERT_EQ(thread->Start(0, &Worker::Body, &worker, 0, nullptr), 1u);
  delete thread;  // returns although the routine is still blocked
  // Holds whether or not the routine has begun, because it cannot get past the closed gate.
  EXPECT_EQ(worker.finished.Wait(0), JQ_WAIT_TIMEOUT);
  worker.gate.Set();
  // With the CJQThread deleted there is nothing left to join, so this event is how the test learns
  // that the routine got through.
  EXPECT_EQ(worker.finished.Wait(10000), JQ_WAIT_OBJECT_0);
  ASSERT_TRUE(Eventually([&] { return worker.runs.load() == 1; }));
}

// Mutex and its guard are parameters so that both pairs of lock classes get the same check. The
// guard takes a pointer and holds the lock for its scope.
template <typename Mutex, typename Guard>
void CheckReentrantMutualExclusion() {
  Mutex mutex;
  mutex.Lock();
  mutex.Lock();  // the owner may lock again
  mutex.Unlock();
  mutex.Unlock();

  // Deliberately a plain long: only the lock prevents lost updates, so 4 threads times 5000 rounds
  // give exactly 20000 if exclusion works.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        Guard outer(&mutex);
        Guard inner(&mutex);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 20000);
}

TEST(MutexTest, ReentrantAndExclusive) {
  CheckReentrantMutualExclusion<JQ_SOFT_BASE::CJQMutex, JQ_SOFT_BASE::CJQAutoMutexLock>();
  CheckReentrantMutualExclusion<::CJQMutex, ::CJQAutoMutexLock>();
}

TEST(MutexTest, HeldLockBlocksOtherThreadUntilFullyReleased) {
  ::CJQMutex mutex;
  std::atomic<bool> acquired{false};
  mutex.Lock();
  mutex.Lock();
  std::thread other([&] {
    ::CJQAutoMutexLock guard(&mutex);
    acquired = true;
  });
  // Depth goes from 2 to 1, so the other thread must stay blocked; the pause then gives it time to
  // show a wrong early release. The next Unlock brings the depth to 0.
  mutex.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(acquired.load());  // one level is still held
  mutex.Unlock();
  other.join();
  EXPECT_TRUE(acquired.load());
}

TEST(AtomicCountTest, CountsBelowZeroAndAcrossThreads) {
  CJQAtomicCount count(0);
  // Both operations return the new value, and it is signed: 0 goes to -1, -2 and back to -1.
  EXPECT_EQ(count.Decrement(), -1);
  EXPECT_EQ(count.Decrement(), -2);
  EXPECT_EQ(count.Increment(), -1);

  CJQAtomicCount shared(5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) shared.Increment();
    });
  }
  for (auto& t : threads) t.join();
  // 5 plus 4 times 10000 is 40005, and the decrement returns 40004; a lost increment would give
  // less.
  EXPECT_EQ(shared.Decrement(), 40004);
}

class GatedSPThread : public CSPThread {
 public:
  GatedSPThread() { gate.Create(0, 1); }
  // Joins here because Run uses gate and runs, which are destroyed before the base destructor
  // starts. The gate must be open by then, or a started thread keeps this Join waiting.
  ~GatedSPThread() override { Join(); }
  u32 Run() override {
    runs.fetch_add(1);
    gate.Wait(JQ_INFINITE);
    return 0;
  }
  CJQEvent gate;
  std::atomic<int> runs{0};
};

TEST(SPThreadTest, StartJoin) {
  GatedSPThread thread;
  // Join gives 0 both with nothing to join and after a finished run, so the result does not tell
  // the two apart.
  EXPECT_EQ(thread.Join(), 0u);  // not running
  ASSERT_TRUE(thread.Start());
  // A thread still held is not replaced by a second one.
  EXPECT_FALSE(thread.Start());
  thread.gate.Set();
  EXPECT_EQ(thread.Join(), 0u);
  EXPECT_EQ(thread.runs.load(), 1);
  EXPECT_EQ(thread.Join(), 0u);
  // After Join it may start again.
  ASSERT_TRUE(thread.Start());
  EXPECT_EQ(thread.Join(), 0u);
  EXPECT_EQ(thread.runs.load(), 2);
}

TEST(SPThreadTest, DestructorJoins) {
  // Declared outside the inner scope so that it outlives the thread object and can be read after
  // the destructor.
  std::atomic<int> runs{0};
  {
    struct Counting : CSPThread {
      std::atomic<int>* runs;
      explicit Counting(std::atomic<int>* r) : runs(r) {}
      ~Counting() override { Join(); }
      u32 Run() override {
        // Keeps the thread busy while the destructor begins; without the Join there, the count
        // would probably still be 0 when checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        runs->fetch_add(1);
        return 0;
      }
    } thread(&runs);
    ASSERT_TRUE(thread.Start());
  }
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
