// Thread base class of the parser library; the derived class supplies Run.
#pragma once

#include "base/jq_types.h"

class CSPThread {
 public:
  CSPThread();
  virtual ~CSPThread();
  CSPThread(const CSPThread&) = delete;
  CSPThread& operator=(const CSPThread&) = delete;

  virtual u32 Run() = 0;

  bool Start();
  u32 Join();

 private:
  bool running_;
  void* thread_;  // platform thread handle, null when none
  u32 threadId_;
};
