// Thread wrapper over CreateThread. The destructor closes the handle of a
// running thread without waiting for it.
#include "base/jq_thread.h"

#include <new>

#include "base/win32/win32_api.h"

namespace JQ_SOFT_BASE {

struct JQThreadState {
  s32 started;
  HANDLE handle;
};

CJQThread::CJQThread() : state_(new (std::nothrow) JQThreadState{}) {}

CJQThread::~CJQThread() {
  if (state_ == nullptr) return;
  if (state_->started != 0 && state_->handle != nullptr) CloseHandle(state_->handle);
  state_->handle = nullptr;
  state_->started = 0;
  delete state_;
}

u32 CJQThread::Start(u32 stackSize, JQThreadRoutine routine, void* context, u32 creationFlags,
                     u32* threadId) {
  if (state_ == nullptr) return 0;
  if (state_->started != 0 || state_->handle != nullptr) return 1;
  if (routine == nullptr) return 0;
  DWORD id = 0;
  // The routine has the platform's entry signature (stdcall, one pointer, a
  // 32-bit result); only the spelling of the result type differs.
  auto entry = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine));
  HANDLE h = CreateThread(nullptr, stackSize, entry, context, creationFlags, &id);
  if (h == nullptr) {
    state_->started = 0;
    return 0;
  }
  state_->handle = h;
  state_->started = 1;
  if (threadId != nullptr) *threadId = static_cast<u32>(id);
  return 1;
}

s32 CJQThread::Wait(u32 timeoutMs) {
  if (state_ == nullptr || state_->started == 0 || state_->handle == nullptr) return -1;
  const DWORD result = WaitForSingleObject(state_->handle, timeoutMs);
  if (result != WAIT_OBJECT_0) return static_cast<s32>(result);
  CloseHandle(state_->handle);
  state_->handle = nullptr;
  state_->started = 0;
  return 0;
}

}  // namespace JQ_SOFT_BASE
