// Interlocked counter over std::atomic; wraps around like the platform's.
#include "base/jq_atomic_count.h"

#include <atomic>
#include <new>

namespace JQ_SOFT_BASE {

// Keeps a count in a heap cell that both operations update atomically; if the cell could not be
// allocated, both return 0.
struct CJQAtomicCount::Cell {
  std::atomic<u32> value;
};

CJQAtomicCount::CJQAtomicCount(s32 initial) : cell_(new (std::nothrow) Cell{static_cast<u32>(initial)}) {}

CJQAtomicCount::~CJQAtomicCount() { delete cell_; }

s32 CJQAtomicCount::Increment() {
  if (cell_ == nullptr) return 0;
  // fetch_add yields the old value, so 1 is added again, in unsigned arithmetic: 2147483647 steps
  // to -2147483648 without signed overflow.
  return static_cast<s32>(cell_->value.fetch_add(1, std::memory_order_acq_rel) + 1u);
}

s32 CJQAtomicCount::Decrement() {
  if (cell_ == nullptr) return 0;
  return static_cast<s32>(cell_->value.fetch_sub(1, std::memory_order_acq_rel) - 1u);
}

}  // namespace JQ_SOFT_BASE
