// Read faults set by tests, kept by file name and by the handles opened on
// those names. Shared by both file back-ends.
#include "base/file_faults.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "base/file_fault_table.h"

namespace jq_platform {

namespace {

// Keeps faults in two maps under one lock: by name, as set by a test, and by handle, copied from
// the first map when a file is opened. Because of the copy, setting a name again leaves handles
// that are already open with their earlier fault. Before a transfer, the two Apply functions look
// the handle up and either refuse the request or shrink the caller's count.
class FaultTable {
 public:
  bool Active() const { return active_.load(std::memory_order_acquire); }

  void Set(const std::string& name, ReadFault fault) {
    std::lock_guard<std::mutex> guard(lock_);
    byName_.insert_or_assign(name, fault);
    active_.store(true, std::memory_order_release);
  }

  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    byName_.clear();
    byHandle_.clear();
    active_.store(false, std::memory_order_release);
  }

  void Opened(JQFileHandle h, const char* name) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = byName_.find(name);
    if (it != byName_.end()) byHandle_.insert_or_assign(h, it->second);
  }

  void Closed(JQFileHandle h) {
    std::lock_guard<std::mutex> guard(lock_);
    byHandle_.erase(h);
  }

  // Copies the fault out, so the caller can seek and compute without holding the lock.
  bool Find(JQFileHandle h, ReadFault* fault) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = byHandle_.find(h);
    if (it == byHandle_.end()) return false;
    *fault = it->second;
    return true;
  }

 private:
  std::atomic<bool> active_{false};
  std::mutex lock_;
  std::map<std::string, ReadFault> byName_;
  std::map<JQFileHandle, ReadFault> byHandle_;
};

FaultTable& Faults() {
  static FaultTable faults;
  return faults;
}

}  // namespace

void SetReadFault(const std::string& name, ReadFault fault) {
  try {
    Faults().Set(name, fault);
  } catch (const std::bad_alloc&) {
  }
}

void ClearReadFaults() { Faults().Clear(); }

bool FaultsActive() { return Faults().Active(); }

void FaultOpened(JQFileHandle h, const char* name) {
  try {
    Faults().Opened(h, name);
  } catch (const std::bad_alloc&) {
  }
}

void FaultClosed(JQFileHandle h) { Faults().Closed(h); }

bool ApplyFault(JQFileHandle h, u32* count) {
  ReadFault fault{};
  if (!Faults().Find(h, &fault) || fault.kind == ReadFaultKind::kDiskFullAt) return true;
  // An offset of 0 is raised to 1, because a read returning 0 bytes would look like the end of the
  // file.
  if (fault.kind == ReadFaultKind::kPieces) {
    *count = static_cast<u32>(std::min<u64>(*count, std::max<u64>(fault.offset, 1)));
    return true;
  }
  // Seeking by 0 from the current position reports it without moving it.
  const s64 pos = FileSeek(h, 0, JQ_FILE_CURRENT);
  if (pos < 0) return false;
  const u64 at = static_cast<u64>(pos);
  // With offset 100 at position 90, a read of 10 bytes passes and one of 11 fails whole.
  if (fault.kind == ReadFaultKind::kErrorAt) return *count == 0 || at + *count <= fault.offset;
  *count = at >= fault.offset ? 0 : static_cast<u32>(std::min<u64>(*count, fault.offset - at));
  return true;
}

bool ApplyWriteFault(JQFileHandle h, u32* count) {
  ReadFault fault{};
  if (!Faults().Find(h, &fault) || fault.kind != ReadFaultKind::kDiskFullAt) return true;
  const s64 pos = FileSeek(h, 0, JQ_FILE_CURRENT);
  // With offset 100, a write of 20 bytes at position 90 is cut to 10; at position 100 only an
  // empty write passes.
  if (pos < 0 || static_cast<u64>(pos) >= fault.offset) return *count == 0;
  *count = static_cast<u32>(std::min<u64>(*count, fault.offset - static_cast<u64>(pos)));
  return true;
}

}  // namespace jq_platform
