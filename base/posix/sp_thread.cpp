// Thread base class of the parser library over pthreads.
#include "base/sp_thread.h"

#include <atomic>

#include "base/posix/posix_sync.h"

namespace {

std::atomic<u32> g_nextThreadId{1};

// The thread's result is that of its entry, which always returns 0.
u32 RunThread(void* arg) {
  static_cast<CSPThread*>(arg)->Run();
  return 0;
}

}  // namespace

CSPThread::CSPThread() : running_(false), thread_(nullptr), threadId_(0) {}

CSPThread::~CSPThread() { Join(); }

bool CSPThread::Start() {
  // A thread still held is never overwritten: losing its handle would let it
  // outlive the object that Join is meant to keep it inside.
  if (thread_ != nullptr) return false;
  jq_posix::ThreadControl* control = jq_posix::ThreadControl::Start(&RunThread, this, 0);
  if (control == nullptr) {
    running_ = false;
    return false;
  }
  thread_ = control;
  threadId_ = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
  running_ = true;
  return true;
}

u32 CSPThread::Join() {
  if (!running_ || thread_ == nullptr) return 0;
  u32 result = static_cast<jq_posix::ThreadControl*>(thread_)->WaitAndJoin(JQ_INFINITE);
  if (result != JQ_WAIT_OBJECT_0) return result;
  thread_ = nullptr;
  running_ = false;
  return 0;
}
