// Critical sections of the system (re-entrant for their owner by nature).
#include <new>

#include "base/critical_section.h"
#include "base/win32/win32_api.h"

// Wraps a heap-allocated critical section; NewSection returns null when memory is short, and the
// other functions do nothing with null.
struct JQCriticalSection {
  CRITICAL_SECTION section;
};

namespace jq_platform {

JQCriticalSection* NewSection() {
  auto* section = new (std::nothrow) JQCriticalSection;
  if (section != nullptr) InitializeCriticalSection(&section->section);
  return section;
}

// No thread may still own the section here.
void FreeSection(JQCriticalSection* section) {
  if (section == nullptr) return;
  DeleteCriticalSection(&section->section);
  delete section;
}

// An owner that enters twice must leave twice before another thread gets in.
void EnterSection(JQCriticalSection* section) {
  if (section != nullptr) EnterCriticalSection(&section->section);
}

void LeaveSection(JQCriticalSection* section) {
  if (section != nullptr) LeaveCriticalSection(&section->section);
}

}  // namespace jq_platform
