// Handle table: allocation, per-call references, close and destruction.
#include "streamparser/core/handle_mgr.h"

#include "streamparser/core/file_analyzer.h"
#include "streamparser/core/stream_analyzer.h"

CHandleMgr& CHandleMgr::Instance() {
  static CHandleMgr table;
  return table;
}

CHandleMgr::~CHandleMgr() {
  // Reference counts are not consulted here, so no call may still be using a handle.
  for (s32 h = 1; h < kHandleCount; ++h) {
    HandleSlot& slot = slots_[h];
    CJQAutoMutexLock guard(&slot.lock);
    if (slot.object.load() != nullptr) Destroy(&slot);
  }
}

// The object is a void pointer, so kind selects the destructor and must still be intact when the
// delete runs.
void CHandleMgr::Destroy(HandleSlot* slot) {
  void* object = slot->object.load();
  if (slot->kind == kKindStream) {
    delete static_cast<CStreamAnalyzer*>(object);
  } else if (slot->kind == kKindFile) {
    delete static_cast<CFileAnalyzer*>(object);
  }
  slot->object.store(nullptr);
  slot->kind = kKindFree;
  slot->refCount = -1;
  slot->closing = false;
}

s32 CHandleMgr::Allocate(s32 kind, void* object, bool holdReference) {
  if (object == nullptr || (kind != kKindStream && kind != kKindFile)) return 0;
  for (s32 h = 1; h < kHandleCount; ++h) {
    HandleSlot& slot = slots_[h];
    if (slot.object.load(std::memory_order_acquire) != nullptr) continue;
    CJQAutoMutexLock guard(&slot.lock);
    // The first look was made without the lock, and another thread may have filled the slot since.
    if (slot.object.load() != nullptr) continue;
    slot.kind = kind;
    // With holdReference the count goes 2, 1, 0 through one Close and one Release, in either
    // order.
    slot.refCount = holdReference ? 2 : 1;
    slot.closing = false;
    slot.object.store(object);
    return h;
  }
  return 0;
}

void* CHandleMgr::Acquire(s32 handle, s32 kind) {
  if (!InRange(handle)) return nullptr;
  HandleSlot& slot = slots_[handle];
  if (slot.object.load(std::memory_order_acquire) == nullptr) return nullptr;
  CJQAutoMutexLock guard(&slot.lock);
  void* object = slot.object.load();
  // Callers cast the result by kind, so an object of the other kind must not get out.
  if (object == nullptr || slot.kind != kind || slot.closing) return nullptr;
  ++slot.refCount;
  return object;
}

s32 CHandleMgr::Release(s32 handle) {
  if (!InRange(handle)) return 1;
  HandleSlot& slot = slots_[handle];
  if (slot.object.load(std::memory_order_acquire) == nullptr) return 1;
  CJQAutoMutexLock guard(&slot.lock);
  if (slot.object.load() == nullptr) return 1;
  // A closing slot is accepted here: after a Close during one call the count is 1, and this step
  // destroys the object.
  if (--slot.refCount < 1) Destroy(&slot);
  return 0;
}

s32 CHandleMgr::Close(s32 handle) {
  if (!InRange(handle)) return 1;
  HandleSlot& slot = slots_[handle];
  if (slot.object.load(std::memory_order_acquire) == nullptr) return 1;
  CJQAutoMutexLock guard(&slot.lock);
  if (slot.object.load() == nullptr || slot.closing) return 1;
  // Later acquires and closes fail; the last reference destroys the object.
  slot.closing = true;
  // An idle handle goes from 1 to 0 and is destroyed at once; with one call running, 2 becomes 1
  // and that call's Release finishes the job.
  if (--slot.refCount < 1) Destroy(&slot);
  return 0;
}
