// Thread wrapper of the plug-in. Start returns 1/0, Wait returns 0 when the
// thread has ended (and releases it), 258 on time-out, -1 when unusable.
#pragma once

#include "base/jq_types.h"

namespace JQ_SOFT_BASE {

using JQThreadRoutine = u32(JQ_STDCALL*)(void* context);

struct JQThreadState;  // {started, thread handle}; platform back-end

class CJQThread {
 public:
  CJQThread();
  virtual ~CJQThread();
  CJQThread(const CJQThread&) = delete;
  CJQThread& operator=(const CJQThread&) = delete;

  u32 Start(u32 stackSize, JQThreadRoutine routine, void* context, u32 creationFlags, u32* threadId);
  s32 Wait(u32 timeoutMs);

 private:
  JQThreadState* state_;
};

}  // namespace JQ_SOFT_BASE
