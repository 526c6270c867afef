// Test seam of the file back-end: reads of a named file can be made to end
// early, fail, or come back in small pieces, as a truncated file, a failing
// disk or a network share would; writes can meet a full disk. Faults apply to handles opened on that exact
// name after the fault was set, by every file class (CJQFile, CSPFile). Nothing
// is faulted while no fault is set, and the check then costs one atomic load.
#pragma once

#include <string>

#include "base/jq_types.h"

namespace jq_platform {

enum class ReadFaultKind {
  kEndAt,       // the file seems to end at offset: reads there return 0, reads before stop at it
  kErrorAt,     // a read that would touch a byte at or past offset fails (-1)
  kPieces,      // every read returns at most offset bytes (a legal short read)
  kDiskFullAt,  // writes: a write stops at offset, a write at or past it fails (-1); reads are untouched
};

struct ReadFault {
  ReadFaultKind kind;
  u64 offset;
};

// Sets (or replaces) the fault for files opened on name from now on.
void SetReadFault(const std::string& name, ReadFault fault);
// Removes every fault; handles already open read normally from then on.
void ClearReadFaults();

}  // namespace jq_platform
