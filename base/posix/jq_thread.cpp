// Thread wrapper over pthreads. The destructor lets a running thread go on
// unowned (the platform handle is closed, the thread is not waited for).
#include "base/jq_thread.h"

#include <atomic>
#include <new>

#include "base/posix/posix_sync.h"

namespace JQ_SOFT_BASE {

namespace {

// Thread ids are handed out by the process, as the platform would.
std::atomic<u32> g_nextThreadId{1};

struct StartBlock {
  JQThreadRoutine routine;
  void* context;
};

u32 RunRoutine(void* arg) {
  StartBlock block = *static_cast<StartBlock*>(arg);
  delete static_cast<StartBlock*>(arg);
  return block.routine(block.context);
}

}  // namespace

struct JQThreadState {
  s32 started;
  jq_posix::ThreadControl* handle;
};

CJQThread::CJQThread() : state_(new (std::nothrow) JQThreadState{}) {}

CJQThread::~CJQThread() {
  if (state_ == nullptr) return;
  if (state_->started != 0 && state_->handle != nullptr) state_->handle->Detach();
  state_->handle = nullptr;
  state_->started = 0;
  delete state_;
}

u32 CJQThread::Start(u32 stackSize, JQThreadRoutine routine, void* context, u32 creationFlags,
                     u32* threadId) {
  (void)creationFlags;  // no caller asks for a suspended start
  if (state_ == nullptr) return 0;
  if (state_->started != 0 || state_->handle != nullptr) return 1;
  auto* block = routine == nullptr ? nullptr : new (std::nothrow) StartBlock{routine, context};
  jq_posix::ThreadControl* control =
      block == nullptr ? nullptr : jq_posix::ThreadControl::Start(&RunRoutine, block, stackSize);
  if (control == nullptr) {
    delete block;
    state_->started = 0;
    return 0;
  }
  state_->handle = control;
  state_->started = 1;
  if (threadId != nullptr) *threadId = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

s32 CJQThread::Wait(u32 timeoutMs) {
  if (state_ == nullptr || state_->started == 0 || state_->handle == nullptr) return -1;
  u32 result = state_->handle->WaitAndJoin(timeoutMs);
  if (result != JQ_WAIT_OBJECT_0) return static_cast<s32>(result);
  state_->handle = nullptr;
  state_->started = 0;
  return 0;
}

}  // namespace JQ_SOFT_BASE
