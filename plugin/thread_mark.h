// Marks the current thread as doing the work of an owner (a scanner run, an
// export) for as long as the mark lives. A host call made from inside a
// listener callback runs on that thread; before waiting for the work to end,
// the call asks Inside(owner): a thread that waits for its own end never
// returns.
#pragma once

class CThreadMark {
 public:
  explicit CThreadMark(const void* owner) : owner_(owner), outer_(innermost_) { innermost_ = this; }
  ~CThreadMark() { innermost_ = outer_; }
  CThreadMark(const CThreadMark&) = delete;
  CThreadMark& operator=(const CThreadMark&) = delete;

  // True when the calling thread is inside work of owner (marks nest).
  static bool Inside(const void* owner) {
    for (const CThreadMark* m = innermost_; m != nullptr; m = m->outer_) {
      if (m->owner_ == owner) return true;
    }
    return false;
  }

 private:
  static inline thread_local const CThreadMark* innermost_ = nullptr;
  const void* owner_;
  const CThreadMark* outer_;
};
