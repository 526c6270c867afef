// Events from a mutex and a condition variable on CLOCK_MONOTONIC. A manual
// reset event stays set until Reset and releases every waiter; an automatic
// reset event releases one waiter and clears itself.
#include "base/jq_event.h"

#include <pthread.h>

#include <new>

#include "base/posix/posix_sync.h"

namespace JQ_SOFT_BASE {

namespace {

// Create builds an EventObject, and Set, Reset and Wait then work on its signalled flag under its
// lock. The flag holds the state, not the condition variable, so a Set made while nobody waits is
// kept for a later Wait. Until Create has succeeded, Set and Reset do nothing and Wait returns
// JQ_WAIT_FAILED.
struct EventObject {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond{};
  bool manualReset = false;
  bool signalled = false;
};

EventObject* NewEventObject(bool initiallySet, bool manualReset) {
  auto* event = new (std::nothrow) EventObject;
  if (event == nullptr) return nullptr;
  // Wait passes deadlines taken from CLOCK_MONOTONIC, so the condition variable must measure on
  // that clock too.
  if (!jq_posix::InitMonotonicCond(&event->cond)) {
    delete event;
    return nullptr;
  }
  event->manualReset = manualReset;
  event->signalled = initiallySet;
  return event;
}

void DeleteEventObject(EventObject* event) {
  pthread_cond_destroy(&event->cond);
  pthread_mutex_destroy(&event->lock);
  delete event;
}

}  // namespace

struct JQEventState {
  s32 created;
  s32 manualReset;
  EventObject* event;
};

CJQEvent::CJQEvent() : state_(new (std::nothrow) JQEventState{}) {}

CJQEvent::~CJQEvent() {
  if (state_ == nullptr) return;
  if (state_->created != 0 && state_->event != nullptr) DeleteEventObject(state_->event);
  state_->event = nullptr;
  state_->created = 0;
  delete state_;
}

u32 CJQEvent::Create(s32 initiallySet, s32 manualReset) {
  if (state_ == nullptr) return 0;
  // A second Create replaces the event instead of leaking the first one.
  if (state_->event != nullptr) DeleteEventObject(state_->event);
  state_->event = NewEventObject(initiallySet != 0, manualReset != 0);
  if (state_->event == nullptr) {
    state_->created = 0;
    return 0;
  }
  state_->manualReset = manualReset;
  state_->created = 1;
  return 1;
}

void CJQEvent::Set() {
  if (state_ == nullptr || state_->created == 0 || state_->event == nullptr) return;
  EventObject* event = state_->event;
  pthread_mutex_lock(&event->lock);
  event->signalled = true;
  if (event->manualReset) {
    pthread_cond_broadcast(&event->cond);
  } else {
    // One wake-up is enough, because the waiter that gets through clears the flag. Two Sets with
    // no Wait between them therefore release one waiter, not two.
    pthread_cond_signal(&event->cond);
  }
  pthread_mutex_unlock(&event->lock);
}

void CJQEvent::Reset() {
  if (state_ == nullptr || state_->created == 0 || state_->event == nullptr) return;
  EventObject* event = state_->event;
  pthread_mutex_lock(&event->lock);
  event->signalled = false;
  pthread_mutex_unlock(&event->lock);
}

u32 CJQEvent::Wait(u32 timeoutMs) {
  if (state_ == nullptr || state_->created == 0 || state_->event == nullptr) return JQ_WAIT_FAILED;
  EventObject* event = state_->event;
  pthread_mutex_lock(&event->lock);
  if (timeoutMs == JQ_INFINITE) {
    while (!event->signalled) pthread_cond_wait(&event->cond, &event->lock);
  } else if (!event->signalled && timeoutMs != 0) {
    timespec deadline = jq_posix::DeadlineAfter(timeoutMs);
    // Waking does not prove the event is set, since another waiter may have consumed it first. The
    // deadline is absolute, so going round again does not lengthen the total wait.
    while (!event->signalled) {
      if (pthread_cond_timedwait(&event->cond, &event->lock, &deadline) != 0) break;
    }
  }
  // The flag decides, not the result of the timed wait, so a Set that lands just as the time runs
  // out still counts. A time-out of 0 skips both waits and simply polls the flag.
  bool released = event->signalled;
  if (released && !event->manualReset) event->signalled = false;
  pthread_mutex_unlock(&event->lock);
  return released ? JQ_WAIT_OBJECT_0 : JQ_WAIT_TIMEOUT;
}

}  // namespace JQ_SOFT_BASE
