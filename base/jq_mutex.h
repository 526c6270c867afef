// Re-entrant locks and scoped locks. JQ_SOFT_BASE's serve the plug-in; the
// global-namespace twins serve the parser library. A lock whose platform
// section could not be allocated does nothing.
#pragma once

#include "base/jq_types.h"

struct JQCriticalSection;  // platform back-end

namespace JQ_SOFT_BASE {

class CJQMutex {
 public:
  CJQMutex();
  virtual ~CJQMutex();
  CJQMutex(const CJQMutex&) = delete;
  CJQMutex& operator=(const CJQMutex&) = delete;
  void Lock();
  void Unlock();

 private:
  JQCriticalSection* section_;
};

class CJQAutoMutexLock {
 public:
  explicit CJQAutoMutexLock(CJQMutex* mutex);
  virtual ~CJQAutoMutexLock();
  CJQAutoMutexLock(const CJQAutoMutexLock&) = delete;
  CJQAutoMutexLock& operator=(const CJQAutoMutexLock&) = delete;

 private:
  CJQMutex* mutex_;
  s32 locked_;
};

}  // namespace JQ_SOFT_BASE

class CJQMutex {
 public:
  CJQMutex();
  virtual ~CJQMutex();
  CJQMutex(const CJQMutex&) = delete;
  CJQMutex& operator=(const CJQMutex&) = delete;
  void Lock();
  void Unlock();

 private:
  JQCriticalSection* section_;
};

class CJQAutoMutexLock {
 public:
  explicit CJQAutoMutexLock(CJQMutex* mutex);
  virtual ~CJQAutoMutexLock();
  CJQAutoMutexLock(const CJQAutoMutexLock&) = delete;
  CJQAutoMutexLock& operator=(const CJQAutoMutexLock&) = delete;

 private:
  CJQMutex* mutex_;
  s32 locked_;
};
