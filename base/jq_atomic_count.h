// Interlocked 32-bit counter; operations return the new value, 0 when the cell is missing.
#pragma once

#include "base/jq_types.h"

namespace JQ_SOFT_BASE {

class CJQAtomicCount {
 public:
  explicit CJQAtomicCount(s32 initial);
  virtual ~CJQAtomicCount();
  CJQAtomicCount(const CJQAtomicCount&) = delete;
  CJQAtomicCount& operator=(const CJQAtomicCount&) = delete;

  s32 Increment();
  s32 Decrement();

 private:
  struct Cell;
  Cell* cell_;
};

}  // namespace JQ_SOFT_BASE
