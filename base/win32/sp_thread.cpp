// Thread base class of the parser library over CreateThread.
#include "base/sp_thread.h"

#include "base/win32/win32_api.h"

namespace {

// The thread's result is that of its entry, which always returns 0.
DWORD WINAPI RunThread(LPVOID arg) {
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
  DWORD id = 0;
  HANDLE h = CreateThread(nullptr, 0, &RunThread, this, 0, &id);
  if (h == nullptr) {
    running_ = false;
    return false;
  }
  thread_ = h;
  threadId_ = static_cast<u32>(id);
  running_ = true;
  return true;
}

u32 CSPThread::Join() {
  if (!running_ || thread_ == nullptr) return 0;
  const DWORD result = WaitForSingleObject(static_cast<HANDLE>(thread_), INFINITE);
  if (result != WAIT_OBJECT_0) return static_cast<u32>(result);
  CloseHandle(static_cast<HANDLE>(thread_));
  thread_ = nullptr;
  running_ = false;
  return 0;
}
