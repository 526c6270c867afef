// Re-entrant locks over recursive pthread mutexes.
#include "base/jq_mutex.h"

#include <pthread.h>

#include <new>

struct JQCriticalSection {
  pthread_mutex_t mutex;
};

namespace {

JQCriticalSection* NewSection() {
  auto* section = new (std::nothrow) JQCriticalSection;
  if (section == nullptr) return nullptr;
  pthread_mutexattr_t attr;
  bool ok = pthread_mutexattr_init(&attr) == 0;
  if (ok) {
    ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
         pthread_mutex_init(&section->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
  }
  if (!ok) {
    delete section;
    return nullptr;
  }
  return section;
}

void DeleteSection(JQCriticalSection* section) {
  if (section == nullptr) return;
  pthread_mutex_destroy(&section->mutex);
  delete section;
}

void LockSection(JQCriticalSection* section) {
  if (section != nullptr) pthread_mutex_lock(&section->mutex);
}

void UnlockSection(JQCriticalSection* section) {
  if (section != nullptr) pthread_mutex_unlock(&section->mutex);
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
