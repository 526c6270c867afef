// The platform's re-entrant lock behind CJQMutex: one back-end each.
#pragma once

struct JQCriticalSection;

namespace jq_platform {

// Null when it cannot be allocated; the other calls ignore null.
JQCriticalSection* NewSection();
void FreeSection(JQCriticalSection* section);
void EnterSection(JQCriticalSection* section);
void LeaveSection(JQCriticalSection* section);

}  // namespace jq_platform
