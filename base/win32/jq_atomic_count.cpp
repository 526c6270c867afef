// Interlocked counter over InterlockedIncrement and InterlockedDecrement.
#include "base/jq_atomic_count.h"

#include <new>

#include "base/win32/win32_api.h"

namespace JQ_SOFT_BASE {

// Keeps the count in a heap cell, where both operations change it atomically and return the new
// value; if its allocation failed, they return 0 and count nothing.
struct CJQAtomicCount::Cell {
  volatile LONG value;
};

CJQAtomicCount::CJQAtomicCount(s32 initial) : cell_(new (std::nothrow) Cell{static_cast<LONG>(initial)}) {}

CJQAtomicCount::~CJQAtomicCount() { delete cell_; }

s32 CJQAtomicCount::Increment() {
  if (cell_ == nullptr) return 0;
  return static_cast<s32>(InterlockedIncrement(&cell_->value));
}

// Starting from 1, the first call returns 0.
s32 CJQAtomicCount::Decrement() {
  if (cell_ == nullptr) return 0;
  return static_cast<s32>(InterlockedDecrement(&cell_->value));
}

}  // namespace JQ_SOFT_BASE
