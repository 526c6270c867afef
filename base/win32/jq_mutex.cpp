// Re-entrant locks over critical sections (re-entrant for their owner by nature).
#include <new>

#include "base/jq_mutex.h"
#include "base/win32/win32_api.h"

struct JQCriticalSection {
  CRITICAL_SECTION section;
};

namespace {

JQCriticalSection* NewSection() {
  auto* section = new (std::nothrow) JQCriticalSection;
  if (section != nullptr) InitializeCriticalSection(&section->section);
  return section;
}

void DeleteSection(JQCriticalSection* section) {
  if (section == nullptr) return;
  DeleteCriticalSection(&section->section);
  delete section;
}

void LockSection(JQCriticalSection* section) {
  if (section != nullptr) EnterCriticalSection(&section->section);
}

void UnlockSection(JQCriticalSection* section) {
  if (section != nullptr) LeaveCriticalSection(&section->section);
}

}  // namespace

namespace JQ_SOFT_BASE {

CJQMutex::CJQMutex() : section_(NewSection()) {}
CJQMutex::~CJQMutex() { DeleteSection(section_); }
void CJQMutex::Lock() { LockSection(section_); }
void CJQMutex::Unlock() { UnlockSection(section_); }

CJQAutoMutexLock::CJQAutoMutexLock(CJQMutex* mutex) : mutex_(mutex), locked_(1) {
  if (mutex_ != nullptr) mutex_->Lock();
}

CJQAutoMutexLock::~CJQAutoMutexLock() {
  if (locked_ != 0 && mutex_ != nullptr) mutex_->Unlock();
  locked_ = 0;
}

}  // namespace JQ_SOFT_BASE

CJQMutex::CJQMutex() : section_(NewSection()) {}
CJQMutex::~CJQMutex() { DeleteSection(section_); }
void CJQMutex::Lock() { LockSection(section_); }
void CJQMutex::Unlock() { UnlockSection(section_); }

CJQAutoMutexLock::CJQAutoMutexLock(CJQMutex* mutex) : mutex_(mutex), locked_(1) {
  if (mutex_ != nullptr) mutex_->Lock();
}

CJQAutoMutexLock::~CJQAutoMutexLock() {
  if (locked_ != 0 && mutex_ != nullptr) mutex_->Unlock();
  locked_ = 0;
}
