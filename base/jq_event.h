// Event wrapper with manual or automatic reset. Wait returns 0 when set,
// 258 on time-out, 0xFFFFFFFF when the event was never created.
#pragma once

#include "base/jq_types.h"

namespace JQ_SOFT_BASE {

struct JQEventState;  // {created, manualReset, event handle}; platform back-end

class CJQEvent {
 public:
  CJQEvent();
  virtual ~CJQEvent();
  CJQEvent(const CJQEvent&) = delete;
  CJQEvent& operator=(const CJQEvent&) = delete;

  u32 Create(s32 initiallySet, s32 manualReset);
  void Set();
  void Reset();
  u32 Wait(u32 timeoutMs);

 private:
  JQEventState* state_;
};

}  // namespace JQ_SOFT_BASE
