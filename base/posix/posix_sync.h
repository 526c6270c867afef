// Small helpers shared by the POSIX back-end: monotonic deadlines for timed
// waits and the reference-counted control block behind every thread handle.
#pragma once

#include <pthread.h>

#include <atomic>

#include "base/jq_types.h"

namespace jq_posix {

// Absolute CLOCK_MONOTONIC time timeoutMs from now.
timespec DeadlineAfter(u32 timeoutMs);

// Initialises a condition variable that measures time-outs on CLOCK_MONOTONIC.
bool InitMonotonicCond(pthread_cond_t* cond);

// Control block of one thread, shared by the thread itself and its owner.
// The thread marks it done when its routine returns, so an owner can wait
// for the end with a time-out; the last of the two to let go frees it.
class ThreadControl {
 public:
  using Body = u32 (*)(void* context);

  // Starts a thread running body(context); null when it could not start.
  static ThreadControl* Start(Body body, void* context, u32 stackSize);

  // 0 when the thread has ended and has been joined (the control block is
  // freed then), 258 when it is still running after timeoutMs.
  u32 WaitAndJoin(u32 timeoutMs);

  // Lets the thread run on unowned; frees the control block when it ends.
  void Detach();

 private:
  ThreadControl() = default;
  ~ThreadControl();
  static void* Entry(void* arg);
  void Release();

  pthread_t thread_{};
  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t ended_{};
  bool condReady_ = false;
  bool done_ = false;
  std::atomic<int> refs_{2};
  Body body_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace jq_posix
