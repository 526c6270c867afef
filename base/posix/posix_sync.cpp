// POSIX time-out and thread helpers.
#include "base/posix/posix_sync.h"

#include <climits>
#include <ctime>
#include <new>

namespace jq_posix {

// Turns relative time-outs into absolute CLOCK_MONOTONIC deadlines and runs threads whose end can
// be awaited against one. ThreadControl::Start creates a block with two references, one for the
// new thread and one for its owner. Entry drops the thread's after the body returns; the owner's
// goes through Detach or a successful WaitAndJoin.
timespec DeadlineAfter(u32 timeoutMs) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  constexpr long kNsPerSec = 1000000000L;
  now.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  now.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  // Both addends are below one second, so one carry suffices: 1500 ms after 10.7 s gives 11 s and
  // 1200000000 ns, normalised to 12.2 s.
  if (now.tv_nsec >= kNsPerSec) {
    now.tv_sec += 1;
    now.tv_nsec -= kNsPerSec;
  }
  return now;
}

bool InitMonotonicCond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  return ok;
}

ThreadControl* ThreadControl::Start(Body body, void* context, u32 stackSize) {
  auto* control = new (std::nothrow) ThreadControl();
  if (control == nullptr) return nullptr;
  control->condReady_ = InitMonotonicCond(&control->ended_);
  if (!control->condReady_) {
    delete control;
    return nullptr;
  }
  control->body_ = body;
  control->context_ = context;

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete control;
    return nullptr;
  }
  if (stackSize != 0) {
    // pthread_attr_setstacksize rejects sizes under PTHREAD_STACK_MIN, so smaller requests are
    // raised to it; 0 keeps the default size.
    size_t size = stackSize < PTHREAD_STACK_MIN ? static_cast<size_t>(PTHREAD_STACK_MIN) : stackSize;
    pthread_attr_setstacksize(&attr, size);
  }
  int rc = pthread_create(&control->thread_, &attr, &ThreadControl::Entry, control);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread exists to drop its reference, so the block is deleted directly instead of through
    // Release.
    delete control;
    return nullptr;
  }
  return control;
}

ThreadControl::~ThreadControl() {
  if (condReady_) pthread_cond_destroy(&ended_);
  pthread_mutex_destroy(&lock_);
}

void* ThreadControl::Entry(void* arg) {
  auto* self = static_cast<ThreadControl*>(arg);
  self->body_(self->context_);
  pthread_mutex_lock(&self->lock_);
  self->done_ = true;
  pthread_cond_broadcast(&self->ended_);
  pthread_mutex_unlock(&self->lock_);
  // This may free the block, so it comes after the unlock and nothing may touch self afterwards.
  self->Release();
  return nullptr;
}

void ThreadControl::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

u32 ThreadControl::WaitAndJoin(u32 timeoutMs) {
  pthread_mutex_lock(&lock_);
  if (timeoutMs == JQ_INFINITE) {
    while (!done_) pthread_cond_wait(&ended_, &lock_);
  } else if (!done_ && timeoutMs != 0) {
    timespec deadline = DeadlineAfter(timeoutMs);
    while (!done_) {
      if (pthread_cond_timedwait(&ended_, &lock_, &deadline) != 0) break;
    }
  }
  bool done = done_;
  pthread_mutex_unlock(&lock_);
  // After a time-out the owner keeps its reference and can wait again or detach; after success it
  // must drop its pointer.
  if (!done) return JQ_WAIT_TIMEOUT;
  // The routine has returned; the join only collects the thread's exit.
  pthread_join(thread_, nullptr);
  Release();
  return JQ_WAIT_OBJECT_0;
}

void ThreadControl::Detach() {
  pthread_detach(thread_);
  Release();
}

}  // namespace jq_posix
