// Events over CreateEventA: manual or automatic reset, waited on with
// WaitForSingleObject (0 set, 258 time-out).
#include "base/jq_event.h"

#include <new>

#include "base/win32/win32_api.h"

namespace JQ_SOFT_BASE {

// Holds one system event on the heap. Until Create has succeeded, Set and Reset do nothing and
// Wait returns JQ_WAIT_FAILED at once.
struct JQEventState {
  s32 created;
  s32 manualReset;
  HANDLE event;
};

CJQEvent::CJQEvent() : state_(new (std::nothrow) JQEventState{}) {}

CJQEvent::~CJQEvent() {
  if (state_ == nullptr) return;
  if (state_->created != 0 && state_->event != nullptr) CloseHandle(state_->event);
  state_->event = nullptr;
  state_->created = 0;
  delete state_;
}

u32 CJQEvent::Create(s32 initiallySet, s32 manualReset) {
  if (state_ == nullptr) return 0;
  // A second Create replaces the event instead of leaking the first one.
  if (state_->event != nullptr) CloseHandle(state_->event);
  // The system call takes manual reset before the initial state, the reverse of this method's
  // parameters.
  state_->event = CreateEventA(nullptr, manualReset != 0, initiallySet != 0, nullptr);
  if (state_->event == nullptr) {
    // The earlier event is already closed, so a failed second Create leaves none to wait on.
    state_->created = 0;
    return 0;
  }
  state_->manualReset = manualReset;
  state_->created = 1;
  return 1;
}

void CJQEvent::Set() {
  if (state_ != nullptr && state_->created != 0 && state_->event != nullptr) SetEvent(state_->event);
}

void CJQEvent::Reset() {
  if (state_ != nullptr && state_->created != 0 && state_->event != nullptr) ResetEvent(state_->event);
}

// With automatic reset, a successful wait also clears the event, so one Set releases one waiter; a
// timeoutMs of 0 tests without blocking.
u32 CJQEvent::Wait(u32 timeoutMs) {
  if (state_ == nullptr || state_->created == 0 || state_->event == nullptr) return JQ_WAIT_FAILED;
  return static_cast<u32>(WaitForSingleObject(state_->event, timeoutMs));
}

}  // namespace JQ_SOFT_BASE
