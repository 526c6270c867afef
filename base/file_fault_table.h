// The file back-ends' side of the read-fault seam (file_faults.h): handles
// opened on a faulted name carry its fault until they are closed.
#pragma once

#include "base/jq_file.h"

namespace jq_platform {

// True while any fault is set; the other calls are made only then.
bool FaultsActive();
void FaultOpened(JQFileHandle h, const char* name);
void FaultClosed(JQFileHandle h);
// Applies h's fault to a read of *count bytes at the handle's position: false
// when the read must fail, else *count is what may be read.
bool ApplyFault(JQFileHandle h, u32* count);
// The same for a write of *count bytes.
bool ApplyWriteFault(JQFileHandle h, u32* count);

}  // namespace jq_platform
