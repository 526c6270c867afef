// Re-entrant locks of both namespaces over the platform's critical section.
#include "base/jq_mutex.h"

#include "base/critical_section.h"

namespace JQ_SOFT_BASE {

// Each mutex owns one platform section from construction to destruction, and a scoped lock pairs
// one Lock with one Unlock around a block. The section is re-entrant, so a thread may nest scoped
// locks on one mutex, which must outlive them all.
CJQMutex::CJQMutex() : section_(jq_platform::NewSection()) {}
CJQMutex::~CJQMutex() { jq_platform::FreeSection(section_); }
void CJQMutex::Lock() { jq_platform::EnterSection(section_); }
void CJQMutex::Unlock() { jq_platform::LeaveSection(section_); }

CJQAutoMutexLock::CJQAutoMutexLock(CJQMutex* mutex) : mutex_(mutex), locked_(1) {
  if (mutex_ != nullptr) mutex_->Lock();
}

CJQAutoMutexLock::~CJQAutoMutexLock() {
  if (locked_ != 0 && mutex_ != nullptr) mutex_->Unlock();
  locked_ = 0;
}

}  // namespace JQ_SOFT_BASE

CJQMutex::CJQMutex() : section_(jq_platform::NewSection()) {}
CJQMutex::~CJQMutex() { jq_platform::FreeSection(section_); }
void CJQMutex::Lock() { jq_platform::EnterSection(section_); }
void CJQMutex::Unlock() { jq_platform::LeaveSection(section_); }

CJQAutoMutexLock::CJQAutoMutexLock(CJQMutex* mutex) : mutex_(mutex), locked_(1) {
  if (mutex_ != nullptr) mutex_->Lock();
}

CJQAutoMutexLock::~CJQAutoMutexLock() {
  // locked_ is 1 even when the mutex is null, so the pointer is tested as well.
  if (locked_ != 0 && mutex_ != nullptr) mutex_->Unlock();
  locked_ = 0;
}
