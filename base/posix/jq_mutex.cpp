// Critical sections over recursive pthread mutexes.
#include <pthread.h>

#include <new>

#include "base/critical_section.h"

// Creates, locks and frees recursive mutexes for use as critical sections. A thread may enter a
// section it already holds, and must leave it as many times before another thread can enter.
// Entering, leaving and freeing ignore null, which is what NewSection returns on failure.
struct JQCriticalSection {
  pthread_mutex_t mutex;
};

namespace jq_platform {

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
    // The mutex was never initialised on this path, so only the memory is released, without
    // pthread_mutex_destroy.
    delete section;
    return nullptr;
  }
  return section;
}

void FreeSection(JQCriticalSection* section) {
  if (section == nullptr) return;
  pthread_mutex_destroy(&section->mutex);
  delete section;
}

void EnterSection(JQCriticalSection* section) {
  if (section != nullptr) pthread_mutex_lock(&section->mutex);
}

void LeaveSection(JQCriticalSection* section) {
  if (section != nullptr) pthread_mutex_unlock(&section->mutex);
}

}  // namespace jq_platform
