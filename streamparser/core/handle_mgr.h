// The process-wide table behind the parser library's integer handles.
//
// A slot owns its analyzer. Every call on a handle holds a reference for its
// duration, so closing a handle in use only marks it closing; the last
// reference destroys the analyzer.
#pragma once

#include <atomic>

#include "base/jq_mutex.h"
#include "base/jq_types.h"

constexpr s32 kHandleCount = 1024;  // slot 0 is never used, so handles are 1..1023
constexpr s32 kKindFree = -1;
constexpr s32 kKindStream = 1;  // CStreamAnalyzer
constexpr s32 kKindFile = 2;    // CFileAnalyzer

struct HandleSlot {
  CJQMutex lock;
  // Read without the lock to skip free slots quickly; written under it.
  std::atomic<void*> object{nullptr};
  s32 kind = kKindFree;
  s32 refCount = -1;
  bool closing = false;  // closed while a call still held a reference
};

class CHandleMgr {
 public:
  static CHandleMgr& Instance();

  CHandleMgr() = default;
  // Destroys every analyzer still registered.
  ~CHandleMgr();
  CHandleMgr(const CHandleMgr&) = delete;
  CHandleMgr& operator=(const CHandleMgr&) = delete;

  // Registers object in the lowest free slot with refCount 1 (2 with holdReference,
  // for a caller that goes on using it and Releases later). 0 when the table is full;
  // the object then stays the caller's.
  s32 Allocate(s32 kind, void* object, bool holdReference = false);
  // The object of a live, not closing handle of this kind, with a reference taken; null otherwise.
  void* Acquire(s32 handle, s32 kind);
  // Drops one reference; the last one destroys the object and frees the slot. 0, or 1 for a dead handle.
  s32 Release(s32 handle);
  // Drops the creation reference once: 0, or 1 when the handle is dead or already closing.
  s32 Close(s32 handle);

 private:
  static bool InRange(s32 handle) { return handle >= 1 && handle < kHandleCount; }
  // Frees the slot, destroying its object; slot lock held.
  static void Destroy(HandleSlot* slot);

  HandleSlot slots_[kHandleCount];
};
